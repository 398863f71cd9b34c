#!/bin/sh
# Where the milliseconds of a first load and of a start-up go: runs bench/walk/run.sh (first
# load and start-up, or the parts named) under a system-wide perf record of the CPUs this script
# may use, with uprobes at the viewer's steps, at libjpeg's, Imlib2's and the X libraries' calls
# that feh and the bare window go through, the scheduler's switches and a CPU-clock sample every
# 250 us with its call chain, then cuts the profile at the moments the bench saw
# (BENCH_WALK_TRACE) and prints one table per case (bench/walk/account.py).
# Needs root (uprobes), perf and python3; run.sh's needs besides. Arguments: --runs N (first
# loads per case, default 3), --startup-runs N (default 5), --cores LIST (default 8,2),
# --parts "firstload startup", --keep DIR (the profile and the bench's output stay there).
# Figures taken under perf are slower than the bench's own: read the shares, and take the
# totals from a run without it.
set -eu
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${BUILD_DIR:-$source_dir/build-bench}
runs=3
startup_runs=5
cores=8,2
parts="firstload startup"
keep=
while [ $# -gt 0 ]; do
    [ $# -ge 2 ] || { echo "usage: $0 [--runs N] [--startup-runs N] [--cores LIST] [--parts P] [--keep DIR]" >&2; exit 2; }
    case $1 in
    --runs) runs=$2 ;;
    --startup-runs) startup_runs=$2 ;;
    --cores) cores=$2 ;;
    --parts) parts=$2 ;;
    --keep) keep=$2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
for tool in perf python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "bench/walk/account.sh needs $tool" >&2; exit 1; }
done
work=${keep:-$(mktemp -d)}
mkdir -p "$work"

# run.sh builds the programs; build them first so that the probes see the final binaries.
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DIMAGEVIEWER_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target imageviewer bench_walk \
    bench_bare_window >/dev/null

viewer=$build_dir/app/imageviewer
bare=$build_dir/bench/walk/bench_bare_window
lib=/lib/x86_64-linux-gnu
added=
probe() { # binary name symbol [return]
    spec="iv_$2=$3"
    [ "${4:-}" = return ] && spec="iv_$2=$3%return"
    if perf probe -q -x "$1" --no-demangle -a "$spec" 2>/dev/null; then
        added="$added $2"
    fi
}
both() { probe "$1" "${2}_in" "$3"; probe "$1" "${2}_out" "$3" return; }
# Only this script's probes (named iv_*), whoever else traces the machine.
cleanup() { perf probe -q -d 'probe_*:iv_*' 2>/dev/null || true; }
trap cleanup EXIT
cleanup

# The viewer's steps.
probe "$viewer" main main
both "$viewer" appctor _ZN12TApplicationC1ERiPPc
both "$viewer" threads _Z14requireThreadsv
both "$viewer" display _Z14requireDisplayv
both "$viewer" translations _Z21installQtTranslationsR16QCoreApplication
both "$viewer" propfont _Z22preferProportionalFontv
both "$viewer" icon _Z10windowIconv
both "$viewer" registry _ZN19TBitmapCodecManager10InitializeEv
both "$viewer" mainform _ZN12TApplication14CreateMainFormEv
both "$viewer" formcreate _ZN6TForm110FormCreateEP7TObject
both "$viewer" inifile _ZN6TForm111OpenIniFileEv
both "$viewer" show _ZN5TForm4ShowEv
both "$viewer" chosen _ZN8TListBox12chosenByUserEi
both "$viewer" busyon _ZN10BusyCursorC1Ev
both "$viewer" busyoff _ZN10BusyCursorD1Ev
both "$viewer" load _ZN19TBitmapCodecManager12LoadFromFileERK7QString
both "$viewer" buffer _Z13pictureBufferRK5QSizeN6QImage6FormatEx
both "$viewer" parallel _Z13runInParalleliiRKSt8functionIFviEE
both "$viewer" band _Z14decodeJpegBandRK9JpegInputRK9JpegFactsRK8JpegBandP9JpegError
both "$viewer" assign _ZN7TBitmap6AssignERK6QImage
both "$viewer" paint _Z12paintPendingP7QWidget
both "$viewer" rendition _Z12areaAveragedRK6QImageRK5QSizei14AverageKernels
probe "$bare" main main
# What every program goes through.
both "$lib/libQt6Widgets.so.6" qapp _ZN12QApplicationC1ERiPPci
both "$lib/libQt6Gui.so.6" flush _ZN13QBackingStore5flushERK7QRegionP7QWindowRK6QPoint
probe "$lib/libxcb-shm.so.0" shmput xcb_shm_put_image
probe "$lib/libXext.so.6" xshmput XShmPutImage
probe "$lib/libX11.so.6" xput XPutImage
both "$lib/libfontconfig.so.1" fcinit FcInit
both "$lib/libImlib2.so.1" imload imlib_load_image
both "$lib/libImlib2.so.1" imload2 imlib_load_image_with_error_return
both "$lib/libImlib2.so.1" imrender imlib_render_image_part_on_drawable_at_size
both "$lib/libImlib2.so.1" imrenders imlib_render_image_on_drawable_at_size
probe "$lib/libjpeg.so.62" jcreate jpeg_CreateDecompress
probe "$lib/libjpeg.so.62" jstart jpeg_start_decompress
probe "$lib/libjpeg.so.62" jdestroy jpeg_destroy_decompress
echo "probes:$added" >&2

cpus=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
# Call chains for the samples only, and only their kernel part: enough to tell a page fault.
perf record -q -a -C "$cpus" -k CLOCK_MONOTONIC --kernel-callchains -m 8M \
    -e 'cpu-clock/period=250000,call-graph=fp/' -e 'sched:sched_switch/call-graph=no/' \
    -e 'sched:sched_wakeup/call-graph=no/' -e 'sched:sched_process_exec/call-graph=no/' \
    -e 'probe_*:iv_*/call-graph=no/' -o "$work/perf.data" -- \
    env BENCH_WALK_TRACE=1 "$source_dir/bench/walk/run.sh" --parts "$parts" --cores "$cores" \
    --first-load-runs "$runs" --startup-runs "$startup_runs" \
    >"$work/bench.md" 2>"$work/bench.err"
perf script --ns -i "$work/perf.data" -F comm,pid,tid,cpu,time,event,trace,ip,sym,dso \
    >"$work/perf.txt" 2>/dev/null
perf script --ns -G -i "$work/perf.data" -F comm,pid,tid,cpu,time,event,ip,sym,dso \
    2>/dev/null | grep -v '^ *swapper' >"$work/leaves.txt"
python3 "$source_dir/bench/walk/account.py" "$work/perf.txt" "$work/leaves.txt" "$work/bench.err"
[ -n "$keep" ] || rm -rf "$work"
