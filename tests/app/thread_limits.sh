#!/bin/sh
# The real viewer under Xvfb and openbox, as a user with no other task, under the limits a
# shell, a container or a systemd slice sets:
#   - task limits of prlimit --nproc=N (N = 1 to 8: the viewer's main thread alone to seven
#     more), and, as root, a cgroup v1 pids.max of 1 to 12 in a child group of its own;
#   - as root, a cgroup v1 memory limit of 256 MB and of 1 GB.
# Where fewer threads can start than Qt's X11 platform and its painting need, the start ends
# before any window with the start-up report on standard error and status 1. Otherwise the
# viewer starts, shows a 24-megapixel JPEG, a 48-megapixel TIFF and a 12-megapixel JPEG 2000
# (under a memory limit: those it may hold, the others fail silently as loads do, as do small
# files that declare huge pictures), a grey PNG in every case, and ends on Ctrl+W with status 0
# and its settings written. Never a hang, never an OOM kill.
#   thread_limits.sh <imageviewer executable> <threadlimithelper executable>
# Fails when the X tools are missing (build.sh installs them). Run as root, the viewer gets a
# user of its own; otherwise the limit counts the tasks the test's own user already has, and the
# cgroup cases, which need root, are not run.
set -eu

program=$1
helper=$2

. "$(dirname "$0")/../support/xsession.sh"
xsession_enter 1280x1024 prlimit setpriv opj_compress -- "$0" "$@"

work=$(mktemp -d)
xsession_cleanup_on_exit "$work"
groups=
remove_groups() {
    for group in $groups; do
        [ -d "$group" ] || continue
        for pid in $(cat "$group/cgroup.procs" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
        tries=0
        until rmdir "$group" 2>/dev/null || [ "$tries" -gt 50 ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
    done
}
trap 'xsession_cleanup; remove_groups' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}

unset QT_QPA_PLATFORM
xsession_openbox "$work/openbox.log"

pictures="$work/pictures"
everything="$work/everything"
mkdir "$pictures" "$everything"
"$helper" pictures "$pictures" || fail "the pictures could not be made"
opj_compress -i "$pictures/c-12mp.ppm" -o "$pictures/c-12mp.jp2" -r 20 >/dev/null 2>&1 ||
    fail "opj_compress could not make the JPEG 2000 picture"
rm "$pictures/c-12mp.ppm"
cp "$pictures"/* "$everything"
"$helper" hostile "$everything" || fail "the hostile files could not be made"
cp "$program" "$work/imageviewer"
export HOME="$work"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

cp "${XAUTHORITY:?xvfb-run sets it}" "$work/Xauthority"
export XAUTHORITY="$work/Xauthority"

root=false
if [ "$(id -u)" -eq 0 ]; then
    root=true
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

# A child group of a v1 hierarchy, below the test's own group there, in $group; removed at exit.
make_group() { # controller, name
    parent=/sys/fs/cgroup/$1$(awk -F: -v c="$1" '$2 == c { print $3 }' /proc/self/cgroup)
    group="${parent%/}/imageviewer-test-$$-$2"
    mkdir "$group" || fail "cannot make the $1 group $group"
    groups="$groups $group"
}

panel=150
# The folder box holds the folder; the window leaves the picture most of its area. The file's
# time is set far back, so that the viewer's write at close shows.
write_settings() { # folder
    printf '\357\273\277[Form]\nX=0\nY=0\nW=900\nH=700\n[Pan1]\nW=%s\n[Cbb1]\nN=1\nS1="%s/"\n' \
        "$panel" "$1" >"$work/imageviewer.ini"
    touch -d 2001-01-01 "$work/imageviewer.ini"
    [ "$root" = false ] || chown "$user:$user" "$work/imageviewer.ini"
}

# The picture at the middle of the image area, by its colour.
picture_shown() {
    set -- $("$helper" pixel "$window" $((panel + 300)) 300 2>/dev/null || echo 0 0 0)
    near() { [ $(($1 - $2)) -le 8 ] && [ $(($2 - $1)) -le 8 ]; }
    if near "$1" 200 && near "$2" 60 && near "$3" 30; then
        echo jpeg
    elif near "$1" 30 && near "$2" 160 && near "$3" 60; then
        echo tiff
    elif near "$1" 40 && near "$2" 60 && near "$3" 200; then
        echo jp2
    elif [ "$1" -eq 90 ] && [ "$2" -eq 90 ] && [ "$3" -eq 90 ]; then
        echo grey
    else
        echo none
    fi
}

# Waits until the picture shown is not $shown any more, at most $1 tenths of a second; sets
# $shown to what it is then and adds that to $seen.
wait_for_change() { # tenths
    tries=0
    while :; do
        now=$(picture_shown)
        [ "$now" = "$shown" ] || break
        tries=$((tries + 1))
        [ "$tries" -le "$1" ] || break
        sleep 0.1
    done
    shown=$now
    seen="$seen $now"
}

has_seen() {
    case " $seen " in *" $1 "*) return 0 ;; esac
    return 1
}

# One start of the viewer: its label, what it must do (refuse: end with the report; start:
# show every picture; hold: show what it may hold and the grey PNG), the folder, and the
# command that starts it.
run_viewer() { # label, expect, folder, command...
    label=$1 expect=$2 folder=$3
    shift 3
    write_settings "$folder"
    : >"$work/err.log"
    "$@" >"$work/out.log" 2>"$work/err.log" &
    viewer_pid=$!
    window=
    for _ in $(seq 300); do
        kill -0 "$viewer_pid" 2>/dev/null || break
        window=$(xdotool search --onlyvisible --pid "$viewer_pid" 2>/dev/null | head -n 1) || true
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        kill -0 "$viewer_pid" 2>/dev/null && fail "$label: the start neither ended nor showed (hung)"
        status=0
        wait "$viewer_pid" || status=$?
        viewer_pid=
        [ "$expect" = refuse ] ||
            fail "$label: no window, status $status (log: $(cat "$work/err.log"))"
        [ "$status" -eq 1 ] || fail "$label: the start ended with status $status, not 1: $(cat "$work/err.log")"
        [ "$(grep -c "threads can be started" "$work/err.log")" -eq 1 ] ||
            fail "$label: not one start-up report: $(cat "$work/err.log")"
        [ "$(tail -n 1 "$work/err.log" | grep -c "^Exception ")" -eq 1 ] ||
            fail "$label: the report is not the last line: $(cat "$work/err.log")"
        echo "$label: the start ends with the report and status 1"
        return
    fi
    [ "$expect" != refuse ] || fail "$label: a window, where the start should have failed"
    xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
    sleep 0.5
    # The folder box: open it and take its first entry; then each name of the list in turn.
    xdotool mousemove --window "$window" $(((25 + panel) / 2)) 12 click 1
    xsession_windows "$viewer_pid" 2 || fail "$label: the viewer ended: $(cat "$work/err.log")"
    xdotool key Return
    sleep 0.5
    count=$(ls "$folder" | wc -l)
    # Each picture that must show is waited for; where a load may fail, the walk goes on after
    # a while, and what shows late is still seen.
    [ "$expect" = start ] && patience=600 || patience=50
    seen=
    shown=none
    xdotool mousemove --window "$window" $((panel / 2)) 33 click 1
    for step in $(seq "$count"); do
        wait_for_change "$patience"
        kill -0 "$viewer_pid" 2>/dev/null || break
        [ "$step" -eq "$count" ] || xdotool key Down
    done
    [ "$expect" = start ] && wanted="jpeg tiff jp2 grey" || wanted=grey
    for _ in $(seq 300); do
        missing=
        for picture in $wanted; do has_seen "$picture" || missing="$missing $picture"; done
        [ -n "$missing" ] || break
        kill -0 "$viewer_pid" 2>/dev/null || break
        wait_for_change 1
    done
    if ! kill -0 "$viewer_pid" 2>/dev/null; then
        status=0
        wait "$viewer_pid" || status=$?
        viewer_pid=
        fail "$label: the viewer ended during the walk with status $status (seen:$seen; log: $(cat "$work/err.log"))"
    fi
    [ -z "$missing" ] || fail "$label: not shown:$missing (seen:$seen; log: $(cat "$work/err.log"))"
    status=0
    xsession_close "$window" "$viewer_pid" || status=$?
    viewer_pid=
    [ "$status" -ne 124 ] || fail "$label: the viewer did not end after Ctrl+W"
    [ "$status" -eq 0 ] || fail "$label: the viewer ended with status $status: $(cat "$work/err.log")"
    [ -n "$(find "$work/imageviewer.ini" -newermt 2001-01-02)" ] ||
        fail "$label: the settings were not written at close"
    echo "$label: started, showed$(echo "$seen" | tr ' ' '\n' | sort -u | grep -v '^none$' | tr '\n' ' '), closed on Ctrl+W, settings written"
}

# Qt's X11 platform needs two threads of its own and one for its pool: with the main thread,
# four tasks.
for n in 1 2 3 4 5 6 7 8; do
    [ "$n" -le 3 ] && expect=refuse || expect=start
    run_viewer "prlimit --nproc=$n" "$expect" "$pictures" \
        as_user prlimit --nproc=$((tasks_before + n)) -- "$work/imageviewer"
done

if [ "$root" = false ]; then
    echo "the cgroup cases need root: not run"
    exit 0
fi

# The viewer alone in a child group: the shell that becomes it enters the group first.
for n in 1 2 3 4 5 6 7 8 9 10 11 12; do
    make_group pids "$n"
    echo "$n" >"$group/pids.max"
    [ "$n" -le 3 ] && expect=refuse || expect=start
    run_viewer "cgroup v1 pids.max=$n" "$expect" "$pictures" \
        sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' \
        "$group" setpriv --reuid="$user" --regid="$user" --clear-groups "$work/imageviewer"
done

for limit in 256M 1G; do
    make_group memory "$limit"
    echo "$limit" >"$group/memory.limit_in_bytes" || fail "cannot set a memory limit of $limit"
    run_viewer "cgroup v1 memory limit $limit" hold "$everything" \
        sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' \
        "$group" setpriv --reuid="$user" --regid="$user" --clear-groups "$work/imageviewer"
done
