/*
 * Counts the CPUs the calling thread may use and turns cgroup quota texts into whole CPUs.
 * usableCores reads the mask afresh but takes the quota from the last process reading, so a
 * changed quota shows only after refreshProcessLimits has run.
 */
#include "usablecores.h"

#include "processlimits.h"

#include <QByteArrayList>

#include <algorithm>
#include <cerrno>
#include <sched.h>

namespace {
std::optional<qint64> wholeNumber(QByteArrayView text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<int> coresFor(qint64 quota, qint64 period) {
    if (quota <= 0 || period <= 0)
        return std::nullopt;
    // Rounds up: 150000 over 100000 gives 249999 / 100000, so 2 CPUs. The cap is applied before
    // narrowing to int.
    return int(std::min<qint64>((quota + period - 1) / period, 1 << 20));
}
} // namespace

int affinityCores() {
    // Sized for the machine: a fixed cpu_set_t holds only 1024 CPUs.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (!set)
            return 1;
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        const int result = sched_getaffinity(0, bytes, set);
        const int count = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (result == 0)
            return std::max(count, 1);
        // EINVAL means the set is smaller than the kernel's mask, so the next round doubles it;
        // another error would not go away with size.
        if (errno != EINVAL)
            return 1;
    }
    return 1;
}

std::optional<int> quotaCoresFromCpuMax(QByteArrayView cpuMax) {
    const QByteArrayList fields = cpuMax.trimmed().toByteArray().split(' ');
    if (fields.size() != 2 || fields[0] == "max")
        return std::nullopt;
    const std::optional<qint64> quota = wholeNumber(fields[0]);
    const std::optional<qint64> period = wholeNumber(fields[1]);
    return quota && period ? coresFor(*quota, *period) : std::nullopt;
}

// A quota of -1 parses as a number and is turned down in coresFor.
std::optional<int> quotaCoresFromCfs(QByteArrayView quotaUs, QByteArrayView periodUs) {
    const std::optional<qint64> quota = wholeNumber(quotaUs);
    const std::optional<qint64> period = wholeNumber(periodUs);
    return quota && period ? coresFor(*quota, *period) : std::nullopt;
}

int usableCores() {
    // The affinity mask may change while the program runs (taskset -p): it is read at each call.
    return coresWithin(affinityCores(), processLimits().quotaCores);
}
