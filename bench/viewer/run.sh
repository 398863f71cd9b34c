#!/bin/sh
# Builds bench_viewer in its own build folder and runs it; arguments go to bench_viewer
# (--runs N, --keep DIR, --only load|png|restarts|redraw|rendition|startup|memory).
# Needs djpeg and cjpeg (libjpeg-turbo-progs), taskset and opj_compress (libopenjp2-tools).
set -eu
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# Its own build folder, tests left out: the bench needs only the viewer.
build_dir=${BUILD_DIR:-$source_dir/build-bench}
for tool in djpeg cjpeg taskset opj_compress; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "bench_viewer needs $tool (apt-get install libjpeg-turbo-progs libopenjp2-tools)" >&2
        exit 1
    fi
done
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DIMAGEVIEWER_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target bench_viewer >/dev/null
QT_QPA_PLATFORM=offscreen exec "$build_dir/bench/viewer/bench_viewer" "$@"
