#include "processlimits.h"

#include "cgroupfolders.h"
#include "usablecores.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

namespace {
// Without any reading of the memory, what the program assumed before it read limits.
constexpr qint64 UnknownMemoryBytes = qint64(2) << 30;

std::optional<QByteArray> readSmallFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(1 << 16);
}

std::optional<qint64> wholeNumber(QByteArrayView text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// The number after `key` in a file of "key value" lines (/proc's status and meminfo, a
// cgroup's memory.stat).
std::optional<qint64> field(const std::optional<QByteArray> &text, QByteArrayView key) {
    if (!text)
        return std::nullopt;
    for (const QByteArray &line : text->split('\n'))
        if (line.startsWith(key))
            return wholeNumber(line.mid(key.size()).trimmed().split(' ').value(0));
    return std::nullopt;
}

void keepLeast(std::optional<qint64> &least, qint64 value) {
    if (!least || value < *least)
        least = value;
}

std::optional<int> lowestQuota(const LimitSources &s) {
    std::optional<int> lowest;
    for (const QString &folder : cgroupFoldersUp(s.procRoot, s.sysRoot, "cpu")) {
        std::optional<int> quota;
        if (const auto cpuMax = readSmallFile(folder + QStringLiteral("/cpu.max")))
            quota = quotaCoresFromCpuMax(*cpuMax);
        else if (const auto cfsQuota = readSmallFile(folder + QStringLiteral("/cpu.cfs_quota_us")))
            quota = quotaCoresFromCfs(
                *cfsQuota,
                readSmallFile(folder + QStringLiteral("/cpu.cfs_period_us")).value_or(""));
        if (quota && (!lowest || *quota < *lowest))
            lowest = quota;
    }
    return lowest;
}

void readTasks(const LimitSources &s, ProcessLimits &limits) {
    limits.taskRoomUnread = s.userTasks && *s.userTasks < ScarceTasks;
    for (const QString &folder : cgroupFoldersUp(s.procRoot, s.sysRoot, "pids")) {
        const QString maxPath = folder + QStringLiteral("/pids.max");
        if (!QFileInfo::exists(maxPath))
            continue;
        const std::optional<QByteArray> max = readSmallFile(maxPath);
        if (max && max->trimmed() == "max")
            continue;
        const std::optional<qint64> most = max ? wholeNumber(*max) : std::nullopt;
        const auto current = readSmallFile(folder + QStringLiteral("/pids.current"));
        const std::optional<qint64> used = current ? wholeNumber(*current) : std::nullopt;
        if (!most || !used) {
            limits.taskRoomUnread = true;
            continue;
        }
        keepLeast(limits.taskRoom, std::max<qint64>(0, *most - *used));
    }
}

qint64 readMemory(const LimitSources &s) {
    std::optional<qint64> least;
    if (const auto total =
            field(readSmallFile(s.procRoot + QStringLiteral("/meminfo")), "MemTotal:"))
        keepLeast(least, *total * 1024);
    for (const QString &folder : cgroupFoldersUp(s.procRoot, s.sysRoot, "memory")) {
        std::optional<QByteArray> limit = readSmallFile(folder + QStringLiteral("/memory.max"));
        if (!limit)
            limit = readSmallFile(folder + QStringLiteral("/memory.limit_in_bytes"));
        const std::optional<qint64> bytes = limit ? wholeNumber(*limit) : std::nullopt;
        if (!bytes)
            continue;
        // Page cache can be reclaimed; anonymous memory stays. v1 counts the groups below in
        // total_rss, v2 in anon.
        const auto stat = readSmallFile(folder + QStringLiteral("/memory.stat"));
        const qint64 anonymous =
            field(stat, "anon ").value_or(field(stat, "total_rss ").value_or(0));
        keepLeast(least, std::max<qint64>(0, *bytes - anonymous));
    }
    const auto status = readSmallFile(s.procRoot + QStringLiteral("/self/status"));
    if (s.addressSpaceBytes)
        keepLeast(least, std::max<qint64>(0, *s.addressSpaceBytes -
                                                 field(status, "VmSize:").value_or(0) * 1024));
    if (s.dataBytes)
        keepLeast(least,
                  std::max<qint64>(0, *s.dataBytes - field(status, "VmData:").value_or(0) * 1024));
    return least.value_or(UnknownMemoryBytes);
}

std::optional<qint64> rlimitOf(int resource) {
    rlimit value{};
    if (::getrlimit(resource, &value) != 0 || value.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return qint64(std::min<rlim_t>(value.rlim_cur, rlim_t(std::numeric_limits<qint64>::max())));
}

std::mutex lastReadingMutex;
std::optional<ProcessLimits> lastReading;
} // namespace

LimitSources LimitSources::ofThisProcess() {
    LimitSources sources;
    sources.affinityCores = ::affinityCores();
    // Root passes RLIMIT_NPROC.
    if (::geteuid() != 0)
        sources.userTasks = rlimitOf(RLIMIT_NPROC);
    sources.addressSpaceBytes = rlimitOf(RLIMIT_AS);
    sources.dataBytes = rlimitOf(RLIMIT_DATA);
    return sources;
}

int coresWithin(int affinityCores, std::optional<int> quotaCores) {
    return std::max(1, quotaCores ? std::min(affinityCores, *quotaCores) : affinityCores);
}

ProcessLimits readProcessLimits(const LimitSources &sources) {
    ProcessLimits limits;
    limits.quotaCores = lowestQuota(sources);
    limits.cores = coresWithin(sources.affinityCores, limits.quotaCores);
    readTasks(sources, limits);
    limits.memoryBytes = readMemory(sources);
    return limits;
}

ProcessLimits processLimits() {
    {
        const std::lock_guard lock(lastReadingMutex);
        if (lastReading)
            return *lastReading;
    }
    return refreshProcessLimits();
}

ProcessLimits refreshProcessLimits() {
    const ProcessLimits limits = readProcessLimits(LimitSources::ofThisProcess());
    const std::lock_guard lock(lastReadingMutex);
    lastReading = limits;
    return limits;
}
