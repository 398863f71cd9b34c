/*
 * Works out how many threads are worth running, as the smaller of the CPU affinity count and the
 * lowest cgroup quota. The quota search reads /proc/self/cgroup, walks each CPU hierarchy from the
 * process's group up to the root and parses the limit files on the way. An empty optional means
 * "no limit known" throughout, so unreadable or malformed files simply do not bound the result.
 * The quota is looked up once, the affinity at every call.
 */
#include "usablecores.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QFile>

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
    // Version 1 writes -1 for no limit, and a period of zero must not reach the division.
    if (quota <= 0 || period <= 0)
        return std::nullopt;
    // Rounds up: 150000 over 100000 gives 249999 / 100000 = 2 cores. The cap is applied in 64
    // bits, so the narrowing to int cannot overflow.
    return int(std::min<qint64>((quota + period - 1) / period, 1 << 20));
}

QByteArray readSmallFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096);
}

// The lowest quota on the way from the cgroup up to the hierarchy's root, where `read` gives
// the quota of one cgroup folder.
template <class Read>
std::optional<int> lowestQuotaUpFrom(const QString &root, QByteArray path, Read read) {
    std::optional<int> lowest;
    for (;;) {
        const std::optional<int> quota = read(root + QString::fromUtf8(path));
        if (quota && (!lowest || *quota < *lowest))
            lowest = quota;
        if (path.isEmpty() || path == "/")
            return lowest;
        const qsizetype slash = path.lastIndexOf('/');
        // Keeps the "/" at the top so that the root folder is read as well: "/a/b" goes to "/a",
        // then to "/", where the loop ends.
        path.truncate(slash <= 0 ? 1 : slash);
    }
}

// The quota of this process's cgroups, from /proc/self/cgroup: "0::/path" for cgroup v2,
// "N:cpu,cpuacct:/path" for v1's CPU controller.
std::optional<int> cgroupQuotaCores() {
    const QByteArrayList lines = readSmallFile(QStringLiteral("/proc/self/cgroup")).split('\n');
    std::optional<int> lowest;
    const auto keep = [&lowest](std::optional<int> quota) {
        if (quota && (!lowest || *quota < *lowest))
            lowest = quota;
    };
    for (const QByteArray &line : lines) {
        const QByteArrayList fields = line.split(':');
        if (fields.size() < 3)
            continue;
        // The path may itself contain colons, so everything after the second one is joined again.
        const QByteArray path = fields.mid(2).join(':');
        if (fields[0] == "0" && fields[1].isEmpty()) {
            keep(lowestQuotaUpFrom(QStringLiteral("/sys/fs/cgroup"), path, [](const QString &f) {
                return quotaCoresFromCpuMax(readSmallFile(f + QStringLiteral("/cpu.max")));
            }));
        } else if (fields[1].split(',').contains("cpu")) {
            // The controller may be mounted under either name. A folder that does not exist reads
            // as empty text and adds no limit.
            for (const QString &root : {QStringLiteral("/sys/fs/cgroup/cpu,cpuacct"),
                                        QStringLiteral("/sys/fs/cgroup/cpu")})
                keep(lowestQuotaUpFrom(root, path, [](const QString &f) {
                    return quotaCoresFromCfs(
                        readSmallFile(f + QStringLiteral("/cpu.cfs_quota_us")),
                        readSmallFile(f + QStringLiteral("/cpu.cfs_period_us")));
                }));
        }
    }
    return lowest;
}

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
        // EINVAL says the mask is smaller than the kernel's, so the next round doubles it. Other
        // errors would not change with size, and one core is the cautious answer.
        if (errno != EINVAL)
            return 1;
    }
    return 1;
}
} // namespace

std::optional<int> quotaCoresFromCpuMax(QByteArrayView cpuMax) {
    const QByteArrayList fields = cpuMax.trimmed().toByteArray().split(' ');
    // "max 100000" is the unlimited form. Empty text, from a file that could not be read, splits
    // into one field and ends here too.
    if (fields.size() != 2 || fields[0] == "max")
        return std::nullopt;
    const std::optional<qint64> quota = wholeNumber(fields[0]);
    const std::optional<qint64> period = wholeNumber(fields[1]);
    return quota && period ? coresFor(*quota, *period) : std::nullopt;
}

std::optional<int> quotaCoresFromCfs(QByteArrayView quotaUs, QByteArrayView periodUs) {
    const std::optional<qint64> quota = wholeNumber(quotaUs);
    const std::optional<qint64> period = wholeNumber(periodUs);
    return quota && period ? coresFor(*quota, *period) : std::nullopt;
}

int usableCores() {
    // A quota rarely changes while the program runs; the affinity mask may (taskset -p).
    static const std::optional<int> quota = cgroupQuotaCores();
    const int cores = affinityCores();
    return quota ? std::max(1, std::min(cores, *quota)) : cores;
}
