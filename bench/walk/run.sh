#!/bin/sh
# Builds the viewer and bench_walk in a folder of their own and runs both benches on a fresh
# Xvfb with openbox: holding the next-picture key through 30 photos against feh and nsxiv,
# then start-up against a bare Qt window. Arguments: --walk-runs N, --startup-runs N,
# --photos DIR (the pictures are made once and kept there).
# Needs xvfb-run, openbox and xprop (build.sh's test packages), feh and nsxiv to compare with.
set -eu
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build-bench}
walk_runs=5
startup_runs=20
photos=${TMPDIR:-/tmp}/imageviewer-walk-photos
while [ $# -gt 0 ]; do
    case $1 in
    --walk-runs) walk_runs=$2; shift 2 ;;
    --startup-runs) startup_runs=$2; shift 2 ;;
    --photos) photos=$2; shift 2 ;;
    *) echo "usage: $0 [--walk-runs N] [--startup-runs N] [--photos DIR]" >&2; exit 2 ;;
    esac
done

if [ -z "${BENCH_WALK_INNER:-}" ]; then
    for tool in xvfb-run openbox xprop; do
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
        --walk-runs "$walk_runs" --startup-runs "$startup_runs" --photos "$photos"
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
"$bench/bench_walk" walk --viewer "$build_dir/app/imageviewer" --photos "$photos" \
    --runs "$walk_runs"
"$bench/bench_walk" startup --viewer "$build_dir/app/imageviewer" \
    --bare "$bench/bench_bare_window" --runs "$startup_runs"
