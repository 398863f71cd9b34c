#!/bin/sh
# Builds the viewer and bench_walk in a folder of their own and runs, on a fresh Xvfb with
# openbox, in one go: holding the next-picture key through 30 photos against feh and nsxiv
# with every viewer pinned (taskset) to 8 CPUs and to 2 in turns, the first 24-MP picture of a
# fresh process and the next one against feh and nsxiv on the same CPU sets, then start-up
# against a bare Qt window. The tables come out on standard output as Markdown, the progress
# on standard error.
# Arguments: --walk-runs N, --first-load-runs N, --startup-runs N, --cores LIST (default 8,2),
# --photos DIR (the pictures are made once and kept there), --parts "walk firstload startup"
# (firstloadpng: the first load of a 24-MP PNG instead), --viewer-b PATH (another build of the
# viewer, taken in turns with this one by the walk, the first load and the start-up).
# Needs xvfb-run, openbox and xprop (build.sh's test packages), feh and nsxiv to compare with.
set -eu
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build-bench}
walk_runs=5
first_load_runs=5
startup_runs=20
cores=8,2
parts="walk firstload startup"
viewer_b=
photos=${TMPDIR:-/tmp}/imageviewer-walk-photos
usage="usage: $0 [--walk-runs N] [--first-load-runs N] [--startup-runs N] [--cores LIST] [--photos DIR] [--parts \"walk firstload startup\"] [--viewer-b PATH]"
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
    case $1 in
    --walk-runs) walk_runs=$2 ;;
    --first-load-runs) first_load_runs=$2 ;;
    --startup-runs) startup_runs=$2 ;;
    --cores) cores=$2 ;;
    --photos) photos=$2 ;;
    --parts) parts=$2 ;;
    --viewer-b) viewer_b=$2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
    shift 2
done

if [ -z "${BENCH_WALK_INNER:-}" ]; then
    for tool in xvfb-run openbox xprop taskset; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "bench/walk needs $tool (build.sh's test packages)" >&2
            exit 1
        fi
    done
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DIMAGEVIEWER_TESTS=OFF >/dev/null
    cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target imageviewer bench_walk \
        bench_bare_window >/dev/null
    # A black root: the start-up bench takes a window as painted once it is no longer black.
    BENCH_WALK_INNER=1 BUILD_DIR=$build_dir exec xvfb-run -a \
        -s "-screen 0 1600x1000x24 -br -nolisten tcp" "$0" \
        --walk-runs "$walk_runs" --first-load-runs "$first_load_runs" \
        --startup-runs "$startup_runs" --cores "$cores" --photos "$photos" --parts "$parts" \
        --viewer-b "$viewer_b"
fi

unset QT_QPA_PLATFORM
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null' EXIT
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || { echo "openbox did not start" >&2; exit 1; }
    sleep 0.1
done

bench=$build_dir/bench/walk
# $parts is a list of words on purpose.
# shellcheck disable=SC2086
"$bench/bench_walk" $parts --viewer "$build_dir/app/imageviewer" \
    --bare "$bench/bench_bare_window" --photos "$photos" --cores "$cores" \
    --walk-runs "$walk_runs" --first-load-runs "$first_load_runs" --startup-runs "$startup_runs" \
    ${viewer_b:+--viewer-b "$viewer_b"}
