#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Where the limits of a process are read: the roots of /proc and /sys, and what the kernel
// says of the calling thread and the process's rlimits. ofThisProcess() is the real process; a
// test lays out a tree of its own and sets the rest.
struct LimitSources {
    QString procRoot = QStringLiteral("/proc");
    QString sysRoot = QStringLiteral("/sys");
    int affinityCores = 1; // CPUs in the calling thread's affinity mask
    // RLIMIT_NPROC where it binds: the user's tasks it counts cannot be read, so its room is
    // found by starting threads. Nothing where it is unlimited or the process may pass it.
    std::optional<qint64> userTasks;
    std::optional<qint64> addressSpaceBytes; // RLIMIT_AS; nothing when unlimited
    std::optional<qint64> dataBytes;         // RLIMIT_DATA; nothing when unlimited

    static LimitSources ofThisProcess();
};

// Below this many tasks, a limit could keep the program's threads from starting.
constexpr qint64 ScarceTasks = 4096;

// What the process may use, read in one go.
struct ProcessLimits {
    // The lowest CPU quota in whole CPUs on the way from the process's cgroups up to their
    // roots (v2's cpu.max, v1's cpu.cfs_quota_us over cpu.cfs_period_us); nothing when none.
    std::optional<int> quotaCores;
    // The affinity mask bounded by the quota.
    int cores = 1;
    // How many more tasks the pids controller lets the process start: the least of pids.max
    // minus pids.current on the whole way up (v1 and v2); nothing when no group limits them.
    std::optional<qint64> taskRoom;
    // Whether a task limit below ScarceTasks could stand in the way whose room cannot be read
    // (RLIMIT_NPROC, a pids file that cannot be read): then only starting threads tells.
    bool taskRoomUnread = false;
    // The most memory the process may still take: the least of the physical memory, each
    // cgroup's memory limit on the way up minus the anonymous memory its tasks hold, and the
    // room RLIMIT_AS and RLIMIT_DATA leave beside what the process has mapped.
    qint64 memoryBytes = 0;
};

ProcessLimits readProcessLimits(const LimitSources &sources);

// The affinity mask bounded by a CPU quota, at least 1: the one rule for usable cores.
int coresWithin(int affinityCores, std::optional<int> quotaCores);

// This process's limits as last read; read at the first call.
ProcessLimits processLimits();
// Reads this process's limits anew (at each load: a group's use and limits change while the
// program runs), and returns them.
ProcessLimits refreshProcessLimits();
