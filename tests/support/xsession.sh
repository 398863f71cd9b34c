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

# Starts openbox and waits until it manages the screen; sets wm_pid.
#   xsession_openbox LOG
xsession_openbox() {
    openbox >"$1" 2>&1 &
    wm_pid=$!
    xsession_tries=0
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
        xsession_tries=$((xsession_tries + 1))
        if [ "$xsession_tries" -gt 100 ]; then
            echo "FAIL: openbox did not start"
            exit 1
        fi
        sleep 0.1
    done
}

# Ctrl+W, the window's close key, until the process has ended: a key pressed before the window
# had the focus is lost, so it is pressed again now and then. Returns the process's status, or
# 124 when it is still running after ten seconds.
#   xsession_close WINDOW PID
xsession_close() {
    xsession_tries=0
    while kill -0 "$2" 2>/dev/null; do
        if [ "$xsession_tries" -gt 100 ]; then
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
