# Shared by the tests that drive the real program on an X server under openbox: sourced, not
# run. POSIX sh.

# Runs the calling script again inside a new Xvfb server (xvfb-run -a, so that tests running at
# the same time do not collide), unless it already runs in one. A missing tool fails the test:
# build.sh installs them all. Besides the X tools every such test uses, TOOL... are checked.
#   xsession_enter WIDTHxHEIGHT TOOL... -- "$0" "$@"
xsession_enter() {
    [ -z "${XSESSION_INNER:-}" ] || return 0
    xsession_screen=$1
    shift
    for xsession_tool in xvfb-run Xvfb xauth openbox xdotool xprop; do
        xsession_require "$xsession_tool"
    done
    while [ "$1" != -- ]; do
        xsession_require "$1"
        shift
    done
    shift
    XSESSION_INNER=1 exec xvfb-run -a -s "-screen 0 ${xsession_screen}x24" "$@"
}

# On exit, ends the program and the window manager if they still run (viewer_pid, wm_pid) and
# removes the test's folder.
#   xsession_cleanup_on_exit FOLDER
xsession_cleanup_on_exit() {
    wm_pid=
    viewer_pid=
    xsession_folder=$1
    trap xsession_cleanup EXIT
}
xsession_cleanup() {
    [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    rm -rf "$xsession_folder"
}

xsession_require() {
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "FAIL: $1 is not installed"
        exit 1
    fi
}

# The waits below have no fixed length: a busy machine only takes longer. Each ends when what it
# waits for has happened or can no longer happen (the process it waits on has ended); a
# program that hangs is ended by the test's own time limit.

# Starts openbox and waits until it manages the screen and has published the work area (it
# sets the two apart, and a busy machine shows the gap); sets wm_pid.
#   xsession_openbox LOG
xsession_openbox() {
    openbox >"$1" 2>&1 &
    wm_pid=$!
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" &&
        xprop -root _NET_WORKAREA 2>/dev/null | grep -q "= [0-9]"; do
        if ! kill -0 "$wm_pid" 2>/dev/null; then
            echo "FAIL: openbox did not start: $(cat "$1")"
            exit 1
        fi
        sleep 0.1
    done
}

# Prints the id of the first visible window of the program with that process id, or of the
# first named NAME, once it shows; prints nothing and fails if the program ends first, or after
# SECONDS where given (for a program that may show its window elsewhere than on this display).
#   window=$(xsession_window PID [NAME [SECONDS]])
xsession_window() {
    xsession_tries=0
    while kill -0 "$1" 2>/dev/null; do
        if [ $# -ge 3 ] && [ "$xsession_tries" -gt $(($3 * 10)) ]; then
            return 1
        fi
        xsession_tries=$((xsession_tries + 1))
        # xdotool gives up on an X error, such as a window that vanishes while it searches.
        if [ $# -ge 2 ]; then
            xsession_found=$(xdotool search --onlyvisible --name "$2" 2>/dev/null | head -n 1)
        else
            xsession_found=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1)
        fi
        if [ -n "$xsession_found" ]; then
            echo "$xsession_found"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Waits until the program with that process id shows COUNT visible windows (its main window,
# and a popup such as an open combo box list); fails if it ends first.
#   xsession_windows PID COUNT
xsession_windows() {
    while kill -0 "$1" 2>/dev/null; do
        [ "$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l)" -eq "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

# Ctrl+W, the window's close key, until the process has ended: a key pressed before the window
# had the focus is lost, so it is pressed again now and then. Returns the process's status, or
# 124 when it is still running after two minutes, far longer than any close takes.
#   xsession_close WINDOW PID
xsession_close() {
    xsession_tries=0
    while kill -0 "$2" 2>/dev/null; do
        if [ "$xsession_tries" -gt 1200 ]; then
            return 124
        fi
        if [ $((xsession_tries % 20)) -eq 0 ]; then
            xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
            xdotool key --clearmodifiers ctrl+w
        fi
        xsession_tries=$((xsession_tries + 1))
        sleep 0.1
    done
    wait "$2"
}
