#pragma once

#include <QByteArray>
#include <QFile>

#include <time.h>

#include <algorithm>
#include <functional>
#include <vector>

// Clock shared by every process on the machine, so a child's moment can be compared with the
// parent's.
inline qint64 MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Median wall time in milliseconds of runs of work, after one untimed run that warms the
// caches. Returns a negative time when any run reports failure.
inline double MedianMs(int runs, const std::function<bool()> &work) {
    if (!work())
        return -1;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const qint64 start = MonotonicNs();
        if (!work())
            return -1;
        times.push_back(double(MonotonicNs() - start) / 1e6);
    }
    return Median(times);
}

struct TimedWork {
    std::function<bool()> run;          // timed; false on failure
    std::function<void()> prepare = {}; // untimed, before each run; may be empty
};

// Median wall times in milliseconds of each piece of work, run in turns (one of each, then
// again) so that a change in the machine's load touches all alike; one untimed turn first.
// A piece that reports failure gets a negative time.
inline std::vector<double> InterleavedMediansMs(int runs, const std::vector<TimedWork> &work) {
    std::vector<std::vector<double>> times(work.size());
    std::vector<bool> failed(work.size(), false);
    for (int turn = 0; turn <= runs; ++turn) {
        for (size_t i = 0; i < work.size(); ++i) {
            if (failed[i])
                continue;
            if (work[i].prepare)
                work[i].prepare();
            const qint64 start = MonotonicNs();
            failed[i] = !work[i].run();
            if (turn > 0)
                times[i].push_back(double(MonotonicNs() - start) / 1e6);
        }
    }
    std::vector<double> medians;
    for (size_t i = 0; i < work.size(); ++i)
        medians.push_back(failed[i] ? -1 : Median(times[i]));
    return medians;
}

// A field of /proc/self/status in KiB (VmHWM: the peak resident size), 0 when absent.
inline qint64 ProcStatusKiB(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return 0;
}
