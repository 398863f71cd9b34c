#!/bin/bash
# Starts the real program on an X server under openbox as a shell starts it, and checks what a
# user sees there: the window carries the launcher's icon at every size built into the program
# (_NET_WM_ICON), Ctrl+W ends the
# program with status 0, and nothing is printed, neither without a desktop session (no
# XDG_RUNTIME_DIR, as root from a shell) nor beside a stale Wayland socket, where the program
# must take the X display at once instead of trying Wayland first; and beside a Wayland
# compositor that answers (a headless Weston), X is still taken, since a Wayland client cannot
# place its window.
#
# usage: check-x-start.sh PROGRAM "SIZE;SIZE..."
set -u

program=$1
# The icon sizes as "Icon (N x N)" lines, smallest first, as they are compared below.
expected_icons=$(echo "$2" | tr ';' '\n' | sort -n | sed 's/.*/Icon (& x &)/')

. "$(dirname "$0")/../support/xsession.sh"
xsession_enter 800x600 weston -- "$0" "$@"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

top=$(mktemp -d "${TMPDIR:-/tmp}/imageviewer-x-start.XXXXXX") || exit 1
xsession_cleanup_on_exit "$top"
xsession_openbox "$top/openbox.log"

# A runtime folder with no compositor in it.
runtime=$top/runtime
mkdir -m 700 "$runtime"

# start NAME VARIABLE=VALUE...: one start in a folder of its own, with the environment given
# and no other session variables.
start() {
    local name=$1
    shift
    local folder=$top/$name
    mkdir -p "$folder"
    cp "$program" "$folder/imageviewer"
    (cd "$folder" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR \
        -u XDG_SESSION_TYPE HOME="$folder" "$@" ./imageviewer >"$folder/out.log" 2>&1) &
    viewer_pid=$!
    local window
    # Bounded: a program that took Wayland shows its window there and never here.
    window=$(xsession_window "$viewer_pid" '画像ビューワー' 120) || true
    if [ -z "$window" ]; then
        kill "$viewer_pid" 2>/dev/null
        wait "$viewer_pid" 2>/dev/null
        viewer_pid=
        fail "$name: no window (output: $(cat "$folder/out.log"))"
        return
    fi
    # The whole property: xprop shows only its first part unless told a length.
    local icon
    icon=$(xprop -len 100000000 -id "$window" _NET_WM_ICON 2>&1 | grep -o 'Icon ([0-9]* x [0-9]*)' |
        sort -t'(' -k2 -n)
    [ "$icon" = "$expected_icons" ] ||
        fail "$name: the window's icons are $(echo $icon), not $(echo $expected_icons)"
    local status=0
    xsession_close "$window" "$viewer_pid" || status=$?
    viewer_pid=
    [ "$status" -eq 0 ] || fail "$name: the program ended with status $status"
    [ -s "$folder/out.log" ] && fail "$name: the program printed: $(cat "$folder/out.log")"
    echo "$name: $(echo $icon)"
}

start no-session DISPLAY="$DISPLAY"
start stale-wayland DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-gone \
    XDG_SESSION_TYPE=wayland

# A compositor that answers, in a runtime folder of its own.
wayland_runtime=$top/wayland
mkdir -m 700 "$wayland_runtime"
XDG_RUNTIME_DIR=$wayland_runtime weston --backend=headless-backend.so --socket=wayland-viewer \
    --idle-time=0 --log="$top/weston.log" &
weston_pid=$!
until [ -S "$wayland_runtime/wayland-viewer" ]; do
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -S "$wayland_runtime/wayland-viewer" ]; then
    start working-wayland DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$wayland_runtime" \
        WAYLAND_DISPLAY=wayland-viewer XDG_SESSION_TYPE=wayland
else
    fail "weston did not start: $(cat "$top/weston.log")"
fi
kill "$weston_pid" 2>/dev/null
wait "$weston_pid" 2>/dev/null

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "the program starts on X quietly, with its icon, without a session and beside a stale or a working Wayland socket"
