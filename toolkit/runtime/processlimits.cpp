/*
 * Works out how many CPUs, tasks and bytes of memory the process may still use, from its rlimits,
 * affinity mask, /proc and cgroup folders. readProcessLimits builds one ProcessCgroups from the
 * given roots and hands it to a reader each for quota, tasks and memory; each keeps the lowest
 * figure it meets on the way up. Tests can pass LimitSources of their own, while processLimits and
 * refreshProcessLimits use the real process and share its last reading under a mutex.
 */
#include "processlimits.h"

#include "cgroupfolders.h"
#include "usablecores.h"

#include <QByteArrayList>
#include <QFile>

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Without any reading of the memory, what the program assumed before it read limits.
constexpr qint64 UnknownMemoryBytes = qint64(2) << 30;
// The v1 figure for "no limit" lies just under 2^63, rounded down to a page, so it stays above
// this bound whatever the page size.
constexpr qint64 NoMemoryLimit = qint64(1) << 62;

// The text of a small file (/proc's, a cgroup's); nothing where it cannot be read. Read by
// plain calls: a reading at each load opens some thirty of them.
std::optional<QByteArray> readSmallFile(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray text(1 << 14, Qt::Uninitialized);
    qsizetype filled = 0;
    // A read may return less than was asked for, so the loop runs until end of file or a full
    // buffer. Text beyond 16384 bytes is dropped without an error.
    for (;;) {
        const ssize_t got = ::read(fd, text.data() + filled, size_t(text.size() - filled));
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        filled += got;
        if (got == 0 || filled == text.size())
            break;
    }
    ::close(fd);
    text.truncate(filled);
    return text;
}

// Needs no permission to read the file itself, which lets readTasks tell a group without the file
// from one whose file cannot be read.
bool exists(const QString &path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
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
    // Keys carry their separator: "anon " does not match a line starting with "anon_thp". From
    // "MemTotal:  16384 kB" the value is 16384; the unit is dropped, so callers multiply by 1024.
    for (const QByteArray &line : text->split('\n'))
        if (line.startsWith(key))
            return wholeNumber(line.mid(key.size()).trimmed().split(' ').value(0));
    return std::nullopt;
}

void keepLeast(std::optional<qint64> &least, qint64 value) {
    if (!least || value < *least)
        least = value;
}

// A folder's v1 files are tried only when its cpu.max cannot be read. A missing period becomes
// empty text, which does not parse and so sets no quota. With 4 CPUs in the group and 2 in its
// parent, the result is 2.
std::optional<int> lowestQuota(const ProcessCgroups &cgroups) {
    std::optional<int> lowest;
    for (const QString &folder : cgroups.foldersUp("cpu")) {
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

void readTasks(const LimitSources &s, const ProcessCgroups &cgroups, ProcessLimits &limits) {
    limits.taskRoomUnread = s.userTasks && *s.userTasks < ScarceTasks;
    for (const QString &folder : cgroups.foldersUp("pids")) {
        const QString maxPath = folder + QStringLiteral("/pids.max");
        if (!exists(maxPath))
            continue;
        const std::optional<QByteArray> max = readSmallFile(maxPath);
        if (max && max->trimmed() == "max")
            continue;
        const std::optional<qint64> most = max ? wholeNumber(*max) : std::nullopt;
        const auto current = readSmallFile(folder + QStringLiteral("/pids.current"));
        const std::optional<qint64> used = current ? wholeNumber(*current) : std::nullopt;
        // A limit without a readable count, or the reverse, gives no room to compute; the flag
        // makes startableThreads find out by starting threads.
        if (!most || !used) {
            limits.taskRoomUnread = true;
            continue;
        }
        // The count can exceed the limit, as when the limit is lowered under running tasks: 130
        // tasks under a limit of 100 leave 0, not -30.
        keepLeast(limits.taskRoom, std::max<qint64>(0, *most - *used));
    }
}

// On a 16 GiB machine, a group limited to 4 GiB whose tasks hold 1 GiB of anonymous memory brings
// the result down to 3 GiB.
qint64 readMemory(const LimitSources &s, const ProcessCgroups &cgroups) {
    std::optional<qint64> least;
    if (const auto total =
            field(readSmallFile(s.procRoot + QStringLiteral("/meminfo")), "MemTotal:"))
        keepLeast(least, *total * 1024);
    for (const QString &folder : cgroups.foldersUp("memory")) {
        std::optional<QByteArray> limit = readSmallFile(folder + QStringLiteral("/memory.max"));
        if (!limit)
            limit = readSmallFile(folder + QStringLiteral("/memory.limit_in_bytes"));
        const std::optional<qint64> bytes = limit ? wholeNumber(*limit) : std::nullopt;
        // v1 writes "no limit" as the largest count of pages; v2 as "max".
        if (!bytes || *bytes >= NoMemoryLimit)
            continue;
        // Page cache can be reclaimed; anonymous memory stays. v1 counts the groups below in
        // total_rss, v2 in anon.
        const auto stat = readSmallFile(folder + QStringLiteral("/memory.stat"));
        // Without a readable memory.stat the use counts as 0, so the group's whole limit is taken
        // as room.
        const qint64 anonymous =
            field(stat, "anon ").value_or(field(stat, "total_rss ").value_or(0));
        keepLeast(least, std::max<qint64>(0, *bytes - anonymous));
    }
    // Read only when an rlimit needs it, which saves opening a file at each load.
    const auto status = s.addressSpaceBytes || s.dataBytes
                            ? readSmallFile(s.procRoot + QStringLiteral("/self/status"))
                            : std::nullopt;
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
    // rlim_t is unsigned: a value above the largest qint64 would turn negative without this cap.
    return qint64(std::min<rlim_t>(value.rlim_cur, rlim_t(std::numeric_limits<qint64>::max())));
}

std::mutex lastReadingMutex;
std::optional<ProcessLimits> lastReading;
} // namespace

LimitSources LimitSources::ofThisProcess() {
    LimitSources sources;
    // The leading :: is needed, since inside this class the plain name means the field.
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
    const ProcessCgroups cgroups(sources.procRoot, sources.sysRoot);
    ProcessLimits limits;
    // Set before cores, which is computed from it.
    limits.quotaCores = lowestQuota(cgroups);
    limits.cores = coresWithin(sources.affinityCores, limits.quotaCores);
    readTasks(sources, cgroups, limits);
    limits.memoryBytes = readMemory(sources, cgroups);
    return limits;
}

ProcessLimits processLimits() {
    {
        // The lock ends with this block because refreshProcessLimits takes the same mutex, which
        // is not recursive. Two first callers may therefore both read the limits; the later store
        // stays.
        const std::lock_guard lock(lastReadingMutex);
        if (lastReading)
            return *lastReading;
    }
    return refreshProcessLimits();
}

ProcessLimits refreshProcessLimits() {
    // Read before locking, so that callers of processLimits do not wait on the files.
    const ProcessLimits limits = readProcessLimits(LimitSources::ofThisProcess());
    const std::lock_guard lock(lastReadingMutex);
    lastReading = limits;
    return limits;
}
