#!/usr/bin/env python3
"""Cuts a system-wide profile (perf script --ns output, bench/walk/account.sh) at the moments
that bench_walk traced (BENCH_WALK_TRACE lines on its standard error) and says where each
millisecond of a first load (key press to the picture seen in the X server's framebuffer) and
of a start-up (spawn to the painted window) went.

The critical path is the program's GUI thread, except while the JPEG bands decode, where it is
the band that ends last. Its time is cut at the uprobes' moments into steps; within a step the
thread is on a CPU (split by what the 250 us CPU-clock samples show it doing, scaled to the
exact on-CPU time from the scheduler's switches), runnable and waiting for a CPU, or asleep.
Every row is a mean over the runs of a case, so the rows add up to the mean total.

usage: account.py PERF_SCRIPT PERF_SCRIPT_LEAVES BENCH_STDERR
(PERF_SCRIPT: the samples' kernel call chains; PERF_SCRIPT_LEAVES: perf script -G, the
sampled instruction of every sample, which a user-space sample's empty chain lacks)
"""
import collections
import re
import sys

HEADER = re.compile(r'^(.*?)\s+(\d+)/(\d+)\s+\[(\d+)\]\s+(\d+)\.(\d+):\s+(\S+):(?:\s+(.*))?$')
LEAF = re.compile(r'^(.*?)\s+(\d+)/(\d+)\s+\[\d+\]\s+(\d+)\.(\d+):\s+cpu-clock\S*:\s+[0-9a-f]+ (.*) '
                  r'\((.*)\)$')
SWITCH = re.compile(r'prev_pid=(\d+) .*prev_state=(\S+) ==> next_comm=.* next_pid=(\d+)')
WAKEUP = re.compile(r'pid=(\d+) ')
TRACE = re.compile(r'^trace (\S+) pid=(\d+) ns=(\d+) ?(.*)$')
FAULT_FRAMES = {'asm_exc_page_fault', 'exc_page_fault', 'do_user_addr_fault', 'handle_mm_fault'}
# The kernel clears a page before a process sees it (in post_alloc_hook, as init_on_alloc
# asks, or when the fault maps it): in this VM, the guest's first write to memory the host has
# not backed yet, so the host's own fault is paid here.
ZEROING = ('clear_page', 'clear_huge_page', 'clear_subpage', 'folio_zero', 'clear_user',
           'init_pages_in_batches', 'kernel_init_pages', 'clear_highpage', 'folio_zero_user')
PERIOD = 250_000


def category(frames):
    """What a CPU-clock sample shows the thread doing."""
    if not frames:
        return 'other'
    leaf_sym, leaf_dso = frames[0]
    syms = {s for s, _ in frames}
    if leaf_dso == '[kernel.kallsyms]':
        if syms & FAULT_FRAMES:
            if any(leaf_sym.startswith(z) for z in ZEROING):
                return 'page faults: zeroing new pages (first touch)'
            return 'page faults: mapping and the rest'
        if syms & {'copy_process', 'kernel_clone', '__do_sys_clone3', 'wake_up_new_task'}:
            return 'thread and process starts (kernel)'
        if syms & {'do_mmap', '__vm_munmap', 'do_vmi_munmap', '__x64_sys_munmap',
                   '__x64_sys_mmap', '__x64_sys_madvise', '__x64_sys_mprotect'}:
            return 'mapping memory (mmap, munmap)'
        if syms & {'ksys_read', 'vfs_read', 'filemap_read', 'do_filp_open', '__x64_sys_openat',
                   'vfs_statx', '__x64_sys_newfstatat', 'do_sys_openat2', 'path_openat'}:
            return 'files: open, stat, read (kernel)'
        if syms & {'load_elf_binary', 'bprm_execve', 'do_execveat_common', 'exec_binprm'}:
            return 'exec (kernel)'
        if syms & {'unix_stream_sendmsg', 'unix_stream_recvmsg', 'sock_sendmsg',
                   'sock_recvmsg', '__sys_sendmsg', '__sys_recvmsg', 'do_writev', 'vfs_writev'}:
            return 'X connection: socket (kernel)'
        return 'kernel: other (syscalls, scheduling, timers)'
    dso = leaf_dso.rsplit('/', 1)[-1]
    if dso.startswith('libjpeg'):
        return 'JPEG decode (libjpeg)'
    if dso.startswith('libImlib2') or 'imlib2/loaders' in leaf_dso:
        return 'Imlib2 (its loader, scaling, rendering)'
    if dso == 'imageviewer':
        if 'verag' in leaf_sym:
            return 'rendition (area average)'
        return "the viewer's own code"
    if dso.startswith('libQt6Gui'):
        if re.search(r'blend|fetch|memfill|draw|qt_memrotate|convert|Raster|Blend|Paint|'
                     r'qt_scale|comp_func|rasterize|Span', leaf_sym):
            return "Qt's drawing (raster engine)"
        if re.search(r'Font|Glyph|glyph|font|Text|harf', leaf_sym):
            return 'fonts and glyphs'
        return 'Qt Gui: other'
    if dso.startswith('libQt6Widgets'):
        return 'Qt Widgets: styles, layout, events'
    if dso.startswith('libQt6Core'):
        return 'Qt Core: events, strings, files'
    if dso.startswith('libQt6XcbQpa'):
        return "Qt's X11 platform"
    if re.match(r'lib(freetype|fontconfig|harfbuzz|expat|png16|brotli)', dso):
        return 'fonts and glyphs'
    if re.match(r'lib(xcb|X11|Xext|Xau|Xdmcp|Xcursor|Xrender|xkbcommon|Xi)', dso):
        return 'X client libraries'
    if dso.startswith('ld-linux'):
        return 'dynamic linker (loading and relocating libraries)'
    if dso.startswith('libc.so') or dso.startswith('libstdc++') or dso.startswith('libm.'):
        if re.search(r'mem(cpy|move|set)|str', leaf_sym):
            return 'C library: copies'
        return 'C library: malloc and the rest'
    if dso.startswith('libglib') or dso.startswith('libgobject') or dso.startswith('libdbus'):
        return 'GLib and D-Bus'
    if dso.startswith('libicu') or dso.startswith('libpcre') or dso.startswith('libz'):
        return 'ICU, PCRE, zlib'
    if dso in ('[unknown]', ''):
        return 'unknown code'
    return 'other: ' + dso


class Thread:
    def __init__(self):
        self.switches = []  # (time, 'out' state | 'in')
        self.wakeups = []
        self.samples = []  # (time, category)


def read_trace(path):
    moments = collections.defaultdict(dict)  # pid -> {what: (ns, details)}
    for line in open(path, errors='replace'):
        m = TRACE.match(line.strip())
        if m:
            moments[int(m.group(2))][m.group(1)] = (int(m.group(3)), m.group(4))
    return moments


def read_leaves(path, pids):
    leaves = {}
    with open(path, errors='replace') as text:
        for line in text:
            m = LEAF.match(line.rstrip('\n'))
            if m and (int(m.group(2)) in pids or m.group(1).strip() == 'Xvfb'):
                t = int(m.group(4)) * 1_000_000_000 + int(m.group(5).ljust(9, '0')[:9])
                leaves[(int(m.group(3)), t)] = (m.group(6).split('+')[0], m.group(7))
    return leaves


def read_profile(path, pids, leaves):
    """Threads of the traced pids and of the X server, and the probes the pids hit."""
    threads = collections.defaultdict(Thread)
    tid_pid = {}
    probes = collections.defaultdict(list)  # pid -> [(time, tid, name)]
    execs = {}
    xserver = set()
    pending = None

    def finish():
        if pending is not None:
            t, tid, frames = pending
            if not frames and (tid, t) in leaves:
                frames = [leaves[(tid, t)]]
            threads[tid].samples.append((t, category(frames)))

    with open(path, errors='replace') as text:
        for line in text:
            if line.startswith('\t'):
                if pending is not None:
                    part = line.strip().split(' ', 1)
                    if len(part) == 2:
                        sym, _, dso = part[1].rpartition(' (')
                        pending[2].append((sym.split('+')[0], dso.rstrip(')')))
                continue
            m = HEADER.match(line.rstrip('\n'))
            if not m:
                continue
            finish()
            pending = None
            comm, pid, tid = m.group(1).strip(), int(m.group(2)), int(m.group(3))
            t = int(m.group(5)) * 1_000_000_000 + int(m.group(6).ljust(9, '0')[:9])
            event, rest = m.group(7), m.group(8) or ''
            if tid:
                tid_pid[tid] = pid
            if comm == 'Xvfb':
                xserver.add(pid)
            if event.startswith('cpu-clock'):
                if pid in pids or comm == 'Xvfb':
                    pending = (t, tid, [])
            elif event == 'sched:sched_switch':
                s = SWITCH.search(rest)
                if s:
                    threads[int(s.group(1))].switches.append((t, s.group(2)))
                    threads[int(s.group(3))].switches.append((t, 'in'))
            elif event == 'sched:sched_wakeup':
                w = WAKEUP.search(rest)
                if w:
                    threads[int(w.group(1))].wakeups.append(t)
            elif event == 'sched:sched_process_exec':
                if pid in pids:
                    execs.setdefault(pid, []).append((t, rest))
            elif event.startswith('probe_'):
                if pid in pids:
                    name = event.split(':', 1)[1].replace('__return', '')
                    probes[pid].append((t, tid, name[3:] if name.startswith('iv_') else name))
        finish()
    return threads, tid_pid, probes, execs, xserver


def split_time(thread, start, end):
    """The thread's time in [start, end): on-CPU by category, runnable, asleep (ns)."""
    # Its state at start: the last switch before it.
    state = None
    for t, s in thread.switches:
        if t > start:
            break
        state = s
    on_cpu = state == 'in' if state is not None else True
    parts = collections.Counter()
    t0 = start
    runnable = state is not None and state.startswith('R') and not on_cpu
    wake = [w for w in thread.wakeups if start <= w < end]
    events = sorted([(t, s) for t, s in thread.switches if start < t < end] +
                    [(w, 'wakeup') for w in wake])
    for t, s in events + [(end, 'end')]:
        span = t - t0
        if on_cpu:
            parts['on-CPU'] += span
        elif runnable:
            parts['waiting for a CPU'] += span
        else:
            parts['asleep'] += span
        t0 = t
        if s == 'in':
            on_cpu, runnable = True, False
        elif s == 'wakeup':
            if not on_cpu:
                runnable = True
        elif s != 'end':
            on_cpu = False
            runnable = s.startswith('R')
    samples = collections.Counter(c for t, c in thread.samples if start <= t < end)
    total = sum(samples.values())
    cpu = parts.pop('on-CPU', 0)
    if total:
        for c, n in samples.items():
            parts[c] += cpu * n / total
    elif cpu:
        parts['on-CPU, no sample'] += cpu
    return parts


def xserver_cpu(threads, xserver, tid_pid, start, end):
    n = 0
    for tid, th in threads.items():
        if tid_pid.get(tid) in xserver:
            n += sum(1 for t, _ in th.samples if start <= t < end)
    return n * PERIOD


def first_load_rows(pid, key, shown, threads, probes, xserver, tid_pid):
    """Steps of a first load on its critical path, each with its parts (ns)."""
    hits = [(t, tid, n) for t, tid, n in probes.get(pid, []) if key <= t <= shown]
    main = [(t, n) for t, tid, n in hits if tid == pid]

    def first(name, after=key):
        for t, n in main:
            if n == name and t >= after:
                return t
        return None

    marks = []
    chosen = first('chosen_in')
    if chosen is None:  # feh: its loader and its rendering
        return feh_rows(pid, key, shown, threads, probes, xserver, tid_pid)
    marks.append((key, 'the key press reaching the handler (X server, Qt event queue)'))
    marks.append((chosen, 'the list view and the handler up to the load'))
    b0 = first('busyon_in', chosen)
    marks.append((b0, 'the busy cursor set and flushed'))
    l0 = first('load_in', b0)
    marks.append((first('busyon_out', b0), 'the drop of the old rendition'))
    marks.append((l0, 'the file opened, its header read, the decode planned'))
    p0 = first('buffer_in', l0)
    marks.append((p0, 'the picture buffer allocated'))
    marks.append((first('buffer_out', p0), 'the file read into memory'))
    r0 = first('parallel_in', l0)
    r1 = first('parallel_out', r0)
    marks.append((r0, 'DECODE'))
    marks.append((r1, 'after the decode: metadata, the display form'))
    marks.append((first('load_out', r1), 'the picture handed over, the view fitted'))
    a1 = first('assign_out', r1)
    marks.append((a1, 'the busy cursor restored, the status line'))
    p0 = first('paint_in', a1)
    marks.append((p0, 'PAINT'))
    p1 = first('paint_out', p0)
    marks.append((p1, 'the handler returning'))
    marks.append((first('chosen_out', p1), 'the X server drawing, the camera seeing it'))
    if any(t is None for t, _ in marks):
        return None
    marks.append((shown, None))
    rows = []
    main_thread = threads[pid]
    for (t0, name), (t1, _) in zip(marks, marks[1:]):
        if name == 'DECODE':
            rows.extend(decode_rows(pid, t0, t1, hits, threads))
        elif name == 'PAINT':
            a0 = first('rendition_in', t0)
            a_1 = first('rendition_out', t0)
            f0 = first('flush_in', t0)
            if a0 is not None and a_1 is not None and a_1 <= t1:
                rows.append(('paint: up to the rendition', split_time(main_thread, t0, a0)))
                rows.append(('paint: the rendition (area average)',
                             split_time(main_thread, a0, a_1)))
                t0 = a_1
            if f0 is not None and f0 <= t1:
                rows.append(('paint: drawing the window', split_time(main_thread, t0, f0)))
                rows.append(('paint: the flush to the X server', split_time(main_thread, f0, t1)))
            else:
                rows.append(('paint', split_time(main_thread, t0, t1)))
        elif name.startswith('the X server drawing'):
            parts = split_time(main_thread, t0, t1)
            x = xserver_cpu(threads, xserver, tid_pid, t0, t1)
            rows.append((name, {'X server on a CPU': x, 'the camera and the rest':
                                t1 - t0 - x}))
        else:
            rows.append((name, split_time(main_thread, t0, t1)))
    return rows


def decode_rows(pid, r0, r1, hits, threads):
    bands = collections.defaultdict(dict)
    for t, tid, n in hits:
        if r0 <= t <= r1 and n in ('band_in', 'band_out'):
            bands[tid].setdefault(n, t)
    done = [(b['band_out'], tid) for tid, b in bands.items() if 'band_out' in b and 'band_in' in b]
    if not done:
        return [('decode', split_time(threads[pid], r0, r1))]
    end, tid = max(done)
    start = bands[tid]['band_in']
    rows = [('decode: until the band that ends last starts (thread starts)',
             split_time(threads[pid], r0, start))]
    rows.append(('decode: the band that ends last (%d bands)' % len(done),
                 split_time(threads[tid], start, end)))
    rows.append(('decode: the join', split_time(threads[pid], end, r1)))
    return rows


PUTS = ('shmput', 'xshmput', 'xput')


def timeline_rows(pid, start, end, first_step, steps, threads, probes, xserver, tid_pid,
                  extra=()):
    """The GUI thread's time from start to end, cut where each probe in steps first fires
    (each names the step that begins there); from the first put of an image to the X server
    on, the X server's and the camera's."""
    marks = [(start, first_step)] + list(extra)
    seen = set()
    for t, tid, n in probes.get(pid, []):
        if tid == pid and start <= t <= end and n in steps and n not in seen:
            seen.add(n)
            marks.append((t, steps[n]))
    marks.sort()
    put = next((t for t, tid, n in probes.get(pid, [])
                if tid == pid and start <= t <= end and n in PUTS), None)
    rows = []
    bounds = marks + [(end, None)]
    for (t0, name), (t1, _) in zip(bounds, bounds[1:]):
        if t1 <= t0:
            continue
        if put is not None and t0 >= put and t1 == end:
            x = xserver_cpu(threads, xserver, tid_pid, t0, t1)
            rows.append(('the X server drawing, the camera seeing it',
                         {'X server on a CPU': x, 'the camera and the rest': t1 - t0 - x}))
        else:
            rows.append((name, split_time(threads[pid], t0, t1)))
    return rows


FEH_LOAD = {
    'imload_in': 'Imlib2: the file opened, the header read',
    'imload2_in': 'Imlib2: the file opened, the header read',
    'jcreate': "Imlib2's JPEG loader: set-up",
    'jstart': 'libjpeg: the decode on one thread, Imlib2 taking its rows',
    'jdestroy': 'feh: after the decode, up to the rendering',
    'imrender_in': 'Imlib2: scaling and rendering to an X image',
    'imrenders_in': 'Imlib2: scaling and rendering to an X image',
    'xshmput': 'the image put to the X server',
    'xput': 'the image put to the X server',
}


def feh_rows(pid, key, shown, threads, probes, xserver, tid_pid):
    return timeline_rows(pid, key, shown, 'feh: the key press reaching its handler', FEH_LOAD,
                         threads, probes, xserver, tid_pid)


STARTUP = {
    'main': 'main to the application object',
    'appctor_in': 'the application object: the message filter',
    'threads_in': 'the thread probes (requireThreads)',
    'threads_out': 'to the display check',
    'display_in': 'the display check (an X connection of its own)',
    'display_out': 'the font configuration thread started',
    'qapp_in': 'QApplication: the platform plugin, the X connection, the screens',
    'qapp_out': 'after QApplication',
    'translations_in': "Qt's translations",
    'translations_out': 'to the font check',
    'propfont_in': 'the interface font check',
    'propfont_out': 'to the icon',
    'icon_in': "the window's icon",
    'icon_out': 'the font configuration thread joined',
    'appctor_out': 'main to Initialize',
    'registry_in': 'the codec registry',
    'registry_out': 'to the window',
    'mainform_in': 'building the window and its components',
    'formcreate_in': 'FormCreate up to the settings',
    'inifile_in': 'the settings file read and applied',
    'inifile_out': 'FormCreate after the settings',
    'formcreate_out': 'the resize handler once more',
    'mainform_out': 'to Show',
    'show_in': 'Show: the native window created and mapped',
    'show_out': 'the event loop: the window mapped (X server, openbox), the expose, the first '
                'paint',
    'flush_in': 'from QBackingStore::flush (the painted window to the X server) on',
    'shmput': 'from the first xcb_shm_put_image (an image to the X server) on',
    'imload_in': 'feh: Imlib2 opening the file',
    'imload2_in': 'feh: Imlib2 opening the file',
    'jstart': 'feh: the decode',
    'imrender_in': 'feh: rendering to an X image',
    'imrenders_in': 'feh: rendering to an X image',
    'xshmput': 'the image put to the X server',
    'xput': 'the image put to the X server',
}


def startup_rows(pid, spawn, painted, threads, probes, execs, xserver, tid_pid):
    exec_t = None
    for t, rest in execs.get(pid, []):
        if 'taskset' not in rest:
            exec_t = t
    extra = []
    if exec_t is not None:
        extra.append((exec_t, "exec to main: the dynamic linker, the libraries' constructors"))
    steps = dict(STARTUP)
    if not any(n == 'appctor_in' for _, _, n in probes.get(pid, [])):
        steps['main'] = 'main to QApplication'
    return timeline_rows(pid, spawn, painted, 'spawn to exec: fork and taskset', steps, threads,
                         probes, xserver, tid_pid, extra)


def mean_rows(runs):
    """Mean of each step and part over the runs, in the first run's order."""
    order, parts = [], collections.OrderedDict()
    for rows in runs:
        for name, p in rows:
            if name not in parts:
                parts[name] = collections.Counter()
                order.append(name)
            for k, v in p.items():
                parts[name][k] += v
    n = len(runs)
    return [(name, {k: v / n for k, v in parts[name].items()}) for name in order]


def print_table(title, runs, totals):
    rows = mean_rows(runs)
    total = sum(totals) / len(totals)
    print('#### %s\n' % title)
    print('%d runs; measured total (the bench\'s own clock, under perf) %.1f ms, mean; '
          'each run: %s ms.\n' % (len(runs), total / 1e6,
                                  ', '.join('%.0f' % (t / 1e6) for t in totals)))
    print('| step | mean | of which |\n|---|---|---|')
    summed = 0
    by_part = collections.Counter()
    for name, p in rows:
        wall = sum(p.values())
        summed += wall
        for k, v in p.items():
            by_part[k] += v
        top = sorted(p.items(), key=lambda kv: -kv[1])
        shown = ', '.join('%s %.1f' % (k, v / 1e6) for k, v in top if v >= 0.3e6)
        print('| %s | %.1f ms | %s |' % (name, wall / 1e6, shown))
    print('| **sum of the steps** | **%.1f ms** | %.1f%% of the measured total |\n' % (
        summed / 1e6, 100 * summed / total if total else 0))
    print('By kind, over the whole critical path:\n')
    print('| kind | mean | share |\n|---|---|---|')
    for k, v in sorted(by_part.items(), key=lambda kv: -kv[1]):
        if v >= 0.05e6:
            print('| %s | %.1f ms | %.0f%% |' % (k, v / 1e6, 100 * v / summed if summed else 0))
    print()


def main():
    profile, leaf_file, bench = sys.argv[1], sys.argv[2], sys.argv[3]
    moments = read_trace(bench)
    leaves = read_leaves(leaf_file, set(moments))
    threads, tid_pid, probes, execs, xserver = read_profile(profile, set(moments), leaves)
    loads = collections.OrderedDict()
    starts = collections.OrderedDict()
    for pid, m in moments.items():
        if 'key' in m and 'shown' in m:
            key, details = m['key']
            label = re.sub(r' run=\d+', '', details)
            rows = first_load_rows(pid, key, m['shown'][0], threads, probes, xserver, tid_pid)
            if rows:
                loads.setdefault(label, ([], []))
                loads[label][0].append(rows)
                loads[label][1].append(m['shown'][0] - key)
            else:
                print('(run of %s, pid %d: probes missing, left out)' % (details, pid),
                      file=sys.stderr)
        if 'spawn' in m and 'painted' in m:
            spawn, program = m['spawn']
            if program == 'unpinned':
                continue
            rows = startup_rows(pid, spawn, m['painted'][0], threads, probes, execs, xserver,
                                tid_pid)
            label = program
            starts.setdefault(label, ([], []))
            starts[label][0].append(rows)
            starts[label][1].append(m['painted'][0] - spawn)
    for label, (runs, totals) in loads.items():
        print_table('First load, ' + label, runs, totals)
    for label, (runs, totals) in starts.items():
        print_table('Start-up, ' + label, runs, totals)


if __name__ == '__main__':
    main()
