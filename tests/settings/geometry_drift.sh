#!/bin/sh
# The real viewer under Xvfb and openbox: close-and-restart cycles keep the stored outer frame
# exactly at scale factors 1, 1.5 and 2; stored frames off the screen, too small to map or too
# large come up on it; an infinite panel width is not kept; and an install folder whose name is
# not UTF-8 holds the settings file.
#   geometry_drift.sh <imageviewer executable>
# Fails when the X tools are missing (build.sh installs them).
set -eu

program=$1

. "$(dirname "$0")/../support/xsession.sh"
xsession_enter 1280x1024 xwininfo -- "$0" "$@"

work=$(mktemp -d)
xsession_cleanup_on_exit "$work"

fail() {
    echo "FAIL: $*"
    [ -f "$ini" ] && echo "settings file:" && cat "$ini"
    exit 1
}

cp "$program" "$work/imageviewer"
ini="$work/imageviewer.ini"
export HOME="$work"
unset QT_QPA_PLATFORM

xsession_openbox "$work/openbox.log"

write_settings() { # X Y W H
    printf '\357\273\277[Form]\nX=%s\nY=%s\nW=%s\nH=%s\n' "$@" >"$ini"
}

# The four values of the [Form] section, as "X Y W H".
read_settings() {
    awk -F= '
        /^(\357\273\277)?\[/ { form = ($0 ~ /\[Form\]$/); next }
        form && $1 == "X" { x = $2 } form && $1 == "Y" { y = $2 }
        form && $1 == "W" { w = $2 } form && $1 == "H" { h = $2 }
        END { print x, y, w, h }' "$ini"
}

# A window's place and size as the X server has it, as "X Y W H".
geometry_of() {
    xwininfo -frame -id "$1" | awk '
        /Absolute upper-left X:/ { x = $NF } /Absolute upper-left Y:/ { y = $NF }
        /Width:/ { w = $NF } /Height:/ { h = $NF }
        END { print x, y, w, h }'
}

# The outer frame: the window manager's window that holds the client, the child of the root.
frame_of() {
    root=$(xwininfo -root | awk '/Window id:/ { print $4 }')
    id=$1
    while :; do
        parent=$(xwininfo -tree -id "$id" | awk '/Parent window id:/ { print $4 }')
        [ -n "$parent" ] && [ "$parent" != "$root" ] || break
        id=$parent
    done
    geometry_of "$id"
}

program_copy="$work/imageviewer"
start_viewer() {
    "$program_copy" >>"$work/viewer.log" 2>&1 &
    viewer_pid=$!
    window=$(xsession_window "$viewer_pid") ||
        fail "no window from the viewer (log: $(cat "$work/viewer.log"))"
    # The frame is settled when two looks a moment apart agree.
    last=
    tries=0
    while :; do
        sleep 0.2
        now=$(frame_of "$window")
        [ "$now" = "$last" ] && break
        last=$now
        tries=$((tries + 1))
        [ "$tries" -le 50 ] || fail "the window's frame does not settle"
    done
}

# Ctrl+W, the window's close key: the program runs its close handler and ends.
close_viewer() {
    status=0
    xsession_close "$window" "$viewer_pid" || status=$?
    [ "$status" -ne 124 ] || fail "the viewer did not end after Ctrl+W"
    [ "$status" -eq 0 ] || fail "the viewer ended with status $status"
    viewer_pid=
}

# Ten close-and-restart cycles at one scale factor keep the stored frame exactly. At 1 the frame
# on screen is the stored one to the pixel; at other factors it is within the rounding of
# whole logical pixels. The first close after a start without a file stores the default size.
cycles_at_scale() { # scale
    scale=$1
    export QT_SCALE_FACTOR="$scale"
    rm -f "$ini"
    start_viewer
    close_viewer
    set -- $(read_settings)
    echo "scale $scale: a start without a file stores $*"
    [ "$3 $4" = "320 240" ] || fail "scale $scale: a start without a file stored $3x$4, not 320x240"

    write_settings 100 80 640 480
    first=
    cycle=1
    while [ "$cycle" -le 10 ]; do
        # The close drops comment lines: a comment still there means the close wrote nothing.
        echo "; cycle $cycle" >>"$ini"
        start_viewer
        if [ "$cycle" -eq 1 ]; then
            frame=$(frame_of "$window")
            echo "scale $scale: outer frame after the first start: $frame;" \
                "client: $(geometry_of "$window"); $(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null)"
            echo "$frame" | awk -v s="$scale" '
                { d[1] = $1 - 100 * s; d[2] = $2 - 80 * s; d[3] = $3 - 640 * s; d[4] = $4 - 480 * s
                  slack = (s == 1) ? 0 : 2 * s
                  for (i = 1; i <= 4; i++) if (d[i] > slack || -d[i] > slack) exit 1 }' ||
                fail "scale $scale: outer frame is $frame, not 100 80 640 480 times $scale"
        fi
        close_viewer
        ! grep -q "^; cycle" "$ini" || fail "cycle $cycle: the close did not write the settings file"
        values=$(read_settings)
        echo "scale $scale, cycle $cycle: X Y W H = $values"
        if [ "$cycle" -eq 1 ]; then
            first=$values
            [ "$(echo "$values" | cut -d' ' -f3-)" = "640 480" ] ||
                fail "scale $scale: stored size is not 640 480 after the first run"
        fi
        [ "$values" = "$first" ] || fail "cycle $cycle stored $values, the first run $first"
        cycle=$((cycle + 1))
    done
    unset QT_SCALE_FACTOR
}

for scale in 1 1.5 2; do
    cycles_at_scale "$scale"
done

# Stored values that once left the window unmapped or beyond the screen: it comes up viewable
# and on the 1280x1024 screen, Ctrl+W closes it, and the next start shows it the same way.
check_on_screen() { # what
    set -- $(frame_of "$window")
    xwininfo -id "$window" | grep -q "Map State: IsViewable" || fail "$what: window is not viewable"
    [ "$1" -ge 0 ] && [ "$2" -ge 0 ] && [ $(($1 + $3)) -le 1280 ] && [ $(($2 + $4)) -le 1024 ] ||
        fail "$what: window is at $1,$2 size $3x$4, not on the 1280x1024 screen"
    set -- $(geometry_of "$window")
    [ "$3" -ge 1 ] && [ "$4" -ge 1 ] || fail "$what: the client area is $3x$4"
}
for stored in "-5000 -5000 640 480" "10 10 300 25" "10 10 300 1" "10 10 2 200" "10 10 -40 -40" \
    "200 100 2147483647 2147483647" "0 0 -2147483648 -2147483648"; do
    what="stored frame $stored"
    write_settings $stored
    start_viewer
    check_on_screen
    echo "$what: comes up at $(frame_of "$window")"
    close_viewer
    start_viewer
    check_on_screen
    close_viewer
done

# A panel width that is infinite in single precision would hide the panel and its button.
printf '\357\273\277[Pan1]\nW=1e39\n' >"$ini"
start_viewer
close_viewer
grep -q "^W=150$" "$ini" || fail "a panel width of 1e39 was stored as $(grep '^W=' "$ini" | tail -n 1)"

# Installed in a folder whose name is not UTF-8: the settings file there is read and written.
foreign="$work/$(printf 'caf\351 \377')"
mkdir "$foreign"
cp "$program" "$foreign/imageviewer"
write_settings 120 90 500 400
mv "$ini" "$foreign/imageviewer.ini"
echo "; from before" >>"$foreign/imageviewer.ini"
ini="$foreign/imageviewer.ini"
program_copy="$foreign/imageviewer"
start_viewer
[ "$(frame_of "$window")" = "120 90 500 400" ] ||
    fail "from a folder named in Latin-1 the stored frame was not applied: $(frame_of "$window")"
close_viewer
! grep -q "^; from before" "$ini" || fail "from a folder named in Latin-1 the close wrote nothing"
[ "$(find "$work" -name 'caf*' | wc -l)" -eq 1 ] || fail "a file or folder with a mangled name was made"

echo "PASS"
