#!/bin/sh
# The real viewer under Xvfb and openbox, with the window manager's real frame: the side panel's
# stored width is applied as written, whatever the window's stored or real size, and only a
# width that no window on the desktop could bring into view takes the default.
#   panel_width.sh <imageviewer executable>
# Fails when the X tools are missing (build.sh installs them).
set -eu

program=$1

. "$(dirname "$0")/../support/xsession.sh"
xsession_enter 1280x1024 -- "$0" "$@"

work=$(mktemp -d)
xsession_cleanup_on_exit "$work"

ini="$work/imageviewer.ini"
fail() {
    echo "FAIL: $*"
    [ -f "$ini" ] && echo "settings file:" && cat "$ini"
    exit 1
}

cp "$program" "$work/imageviewer"
export HOME="$work"
unset QT_QPA_PLATFORM

xsession_openbox "$work/openbox.log"

# The desktop's available width as the window manager publishes it (_NET_WORKAREA: x, y, w, h).
desktop=$(xprop -root _NET_WORKAREA | sed 's/.*= //' | cut -d, -f3 | tr -d ' ')
[ -n "$desktop" ] && [ "$desktop" -gt 100 ] || fail "no work area from the window manager"

start_viewer() {
    "$work/imageviewer" >>"$work/viewer.log" 2>&1 &
    viewer_pid=$!
    window=
    for _ in $(seq 300); do
        window=$(xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1) || true
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window from the viewer (log: $(cat "$work/viewer.log"))"
    # Framed by openbox: the frame's extents are published once it manages the window.
    for _ in $(seq 100); do
        xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | grep -q "= " && return
        sleep 0.1
    done
    fail "openbox did not frame the window"
}

# Gives the window a new client size, as a user dragging its edge does, and waits until the X
# server has it.
resize_viewer() { # width height
    xdotool windowsize "$window" "$1" "$2"
    for _ in $(seq 100); do
        xwininfo -id "$window" | grep -q "Width: $1\$" && return
        sleep 0.1
    done
    fail "the window did not take the width $1"
}

close_viewer() {
    status=0
    xsession_close "$window" "$viewer_pid" || status=$?
    [ "$status" -eq 0 ] || fail "the viewer ended with status $status"
    viewer_pid=
}

stored_panel() {
    awk -F= '/^(\357\273\277)?\[/ { p = ($0 ~ /\[Pan1\]$/); next } p && $1 == "W" { print $2 }' \
        "$ini"
}

expect_panel() { # width what
    [ "$(stored_panel)" = "$1" ] || fail "$2: the close wrote W=$(stored_panel), not W=$1"
    echo "$2: W=$1"
}

write_settings() { # window-width panel-width
    printf '\357\273\277[Form]\nX=0\nY=0\nW=%s\nH=300\n\n[Pan1]\nW=%s\n' "$1" "$2" >"$ini"
}

# A window whose client area is narrower than the panel keeps the panel, also when it is widened.
write_settings 102 150
start_viewer
close_viewer
expect_panel 150 "a 102-wide window with a panel of 150"
write_settings 102 150
start_viewer
resize_viewer 600 300
close_viewer
expect_panel 150 "a 102-wide window with a panel of 150, widened to 600"

write_settings 600 595
start_viewer
close_viewer
expect_panel 595 "a 600-wide window with a panel of 595"

# Ordinary use: the first start has no file, the window is made narrow and closed, and the next
# start widens it again.
rm -f "$ini"
start_viewer
resize_viewer 100 240
close_viewer
expect_panel 150 "a first start, made 100 wide"
start_viewer
resize_viewer 600 240
close_viewer
expect_panel 150 "the next start, widened to 600"

for case in "-1 150" "1e39 150" "$((desktop - 24)) 150" "0 0" "$((desktop - 25)) $((desktop - 25))"; do
    set -- $case
    write_settings 320 "$1"
    start_viewer
    close_viewer
    expect_panel "$2" "a stored width of $1 on a desktop $desktop wide"
done

echo "PASS"
