#!/bin/sh
# The real viewer under Xvfb and openbox: ten close-and-restart cycles keep the stored outer
# frame exactly, the frame on screen is the stored one, and a window stored off every screen
# comes up on it.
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

start_viewer() {
    "$work/imageviewer" >>"$work/viewer.log" 2>&1 &
    viewer_pid=$!
    # xdotool gives up on an X error, such as a window that vanishes while it searches (the
    # previous run's frames may still be going away), so the search is repeated.
    window=
    for _ in $(seq 300); do
        window=$(xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1) || true
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window from the viewer (log: $(cat "$work/viewer.log"))"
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

write_settings 100 80 640 480
first=
cycle=1
while [ "$cycle" -le 10 ]; do
    # The close drops comment lines: a comment still there means the close wrote nothing.
    echo "; cycle $cycle" >>"$ini"
    start_viewer
    if [ "$cycle" -eq 1 ]; then
        frame=$(frame_of "$window")
        echo "outer frame after the first start: $frame; client: $(geometry_of "$window");" \
            "$(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null)"
        [ "$frame" = "100 80 640 480" ] || fail "outer frame is $frame, not 100 80 640 480"
    fi
    close_viewer
    ! grep -q "^; cycle" "$ini" || fail "cycle $cycle: the close did not write the settings file"
    values=$(read_settings)
    echo "cycle $cycle: X Y W H = $values"
    if [ "$cycle" -eq 1 ]; then
        first=$values
        [ "$(echo "$values" | cut -d' ' -f3-)" = "640 480" ] ||
            fail "stored size is not 640 480 after the first run"
    fi
    [ "$values" = "$first" ] || fail "cycle $cycle stored $values, the first run $first"
    cycle=$((cycle + 1))
done

write_settings -5000 -5000 640 480
start_viewer
set -- $(frame_of "$window")
echo "window stored at -5000,-5000 comes up at $1,$2 size $3x$4"
[ "$1" -ge 0 ] && [ "$2" -ge 0 ] && [ $(($1 + $3)) -le 1280 ] && [ $(($2 + $4)) -le 1024 ] ||
    fail "window stored off screen is at $1,$2 size $3x$4, not on the 1280x1024 screen"
xwininfo -id "$window" | grep -q "Map State: IsViewable" || fail "window is not viewable"
close_viewer

echo "PASS"
