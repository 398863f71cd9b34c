#!/bin/sh
# The real viewer under Xvfb and openbox, as a user with no other task, under task limits
# (prlimit --nproc=N) that leave it from its main thread alone (N = 1) to five more. Where no
# thread at all can start, Qt's X11 platform could never read an event: the start ends with the
# start-up report on standard error and status 1, and no window. From N = 2 on, which leaves
# room for Qt's event reader, it starts, shows a JPEG decoded in bands and a grey PNG brought
# into the display form in bands (whatever of their threads cannot start), and ends on Ctrl+W.
#   thread_limits.sh <imageviewer executable> <threadlimithelper executable>
# Fails when the X tools are missing (build.sh installs them). Run as root, the viewer gets a
# user of its own; otherwise the limit counts the tasks the test's own user already has.
set -eu

program=$1
helper=$2

. "$(dirname "$0")/../support/xsession.sh"
xsession_enter 1280x1024 prlimit setpriv -- "$0" "$@"

work=$(mktemp -d)
xsession_cleanup_on_exit "$work"

fail() {
    echo "FAIL: $*"
    exit 1
}

unset QT_QPA_PLATFORM
xsession_openbox "$work/openbox.log"

pictures="$work/pictures"
mkdir "$pictures"
export XDG_RUNTIME_DIR="$work/runtime"; mkdir -m 700 "$XDG_RUNTIME_DIR"
"$helper" pictures "$pictures" || fail "the pictures could not be made"
cp "$program" "$work/imageviewer"
export HOME="$work"
export XDG_RUNTIME_DIR="$work/runtime"

cp "${XAUTHORITY:?xvfb-run sets it}" "$work/Xauthority"
export XAUTHORITY="$work/Xauthority"

if [ "$(id -u)" -eq 0 ]; then
    user=$((3000000 + $$ % 100000))
    chown -R "$user:$user" "$work"
    as_user() { exec setpriv --reuid="$user" --regid="$user" --clear-groups "$@"; }
    tasks_before=0
else
    as_user() { exec "$@"; }
    # The user's tasks now, the test's among them: the limit leaves N more.
    tasks_before=$(cat /proc/[0-9]*/status 2>/dev/null |
        awk -v u="$(id -u)" '/^Uid:/ { mine = ($2 == u) } /^Threads:/ { if (mine) n += $2 } END { print n + 0 }')
fi

panel=150
# The folder box holds the pictures' folder; the window leaves the picture most of its area.
write_settings() {
    printf '\357\273\277[Form]\nX=0\nY=0\nW=900\nH=700\n[Pan1]\nW=%s\n[Cbb1]\nN=1\nS1="%s/"\n' \
        "$panel" "$pictures" >"$work/imageviewer.ini"
    [ "$(id -u)" -ne 0 ] || chown "$user:$user" "$work/imageviewer.ini"
}

# The picture at the middle of the image area, by its colour: colour, grey or none.
picture_shown() {
    set -- $("$helper" pixel "$window" $((panel + 300)) 300 2>/dev/null || echo 0 0 0)
    if [ $(($1 - 200)) -le 8 ] && [ $((200 - $1)) -le 8 ] && [ $(($2 - 60)) -le 8 ] &&
        [ $((60 - $2)) -le 8 ] && [ $(($3 - 30)) -le 8 ] && [ $((30 - $3)) -le 8 ]; then
        echo colour
    elif [ "$1" -eq 90 ] && [ "$2" -eq 90 ] && [ "$3" -eq 90 ]; then
        echo grey
    else
        echo none
    fi
}

# Waits until the picture shown is not $1 any more; prints what it is then.
wait_for_change() {
    tries=0
    while :; do
        now=$(picture_shown)
        if [ "$now" != "$1" ]; then
            echo "$now"
            return
        fi
        tries=$((tries + 1))
        # A minute: far longer than any load takes, however busy the machine.
        [ "$tries" -le 600 ] || {
            echo "$now"
            return
        }
        sleep 0.1
    done
}

for n in 1 2 3 4 5 6; do
    write_settings
    : >"$work/err.log"
    as_user prlimit --nproc=$((tasks_before + n)) -- "$work/imageviewer" \
        >"$work/out.log" 2>"$work/err.log" &
    viewer_pid=$!
    if [ "$n" -le 3 ]; then
        tries=0
        while kill -0 "$viewer_pid" 2>/dev/null; do
            tries=$((tries + 1))
            [ "$tries" -le 1200 ] || fail "N=$n: the start neither ended nor showed (hung)"
            sleep 0.1
        done
        status=0
        wait "$viewer_pid" || status=$?
        viewer_pid=
        [ "$status" -eq 1 ] || fail "N=$n: the start ended with status $status, not 1: $(cat "$work/err.log")"
        grep -q "threads can be started" "$work/err.log" ||
            fail "N=$n: no start-up report: $(cat "$work/err.log")"
        ! grep -q -e "qt\.qpa" -e QThread "$work/err.log" ||
            fail "N=$n: more than the report on standard error: $(cat "$work/err.log")"
        echo "N=$n: the start ends with the report and status 1"
        continue
    fi

    window=$(xsession_window "$viewer_pid") ||
        fail "N=$n: the viewer ended without a window: $(cat "$work/err.log")"
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    # The folder box: open it and take its first entry, each step once the window shows it;
    # then the first name in the list.
    xdotool mousemove --window "$window" $(((25 + panel) / 2)) 12 click 1
    xsession_windows "$viewer_pid" 2 || fail "N=$n: the viewer ended: $(cat "$work/err.log")"
    xdotool key Return
    xsession_windows "$viewer_pid" 1 || fail "N=$n: the viewer ended: $(cat "$work/err.log")"
    xdotool mousemove --window "$window" $((panel / 2)) 33 click 1
    first=$(wait_for_change none)
    [ "$first" != none ] || fail "N=$n: the first picture is not shown (log: $(cat "$work/err.log"))"
    xdotool key Down
    second=$(wait_for_change "$first")
    [ "$second" != none ] && [ "$second" != "$first" ] ||
        fail "N=$n: the second picture is not shown after $first (log: $(cat "$work/err.log"))"
    status=0
    xsession_close "$window" "$viewer_pid" || status=$?
    viewer_pid=
    [ "$status" -ne 124 ] || fail "N=$n: the viewer did not end after Ctrl+W"
    [ "$status" -eq 0 ] || fail "N=$n: the viewer ended with status $status: $(cat "$work/err.log")"
    echo "N=$n: started, showed the $first and the $second picture, closed on Ctrl+W"
done
