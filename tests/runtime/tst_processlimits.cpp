/*
 * Checks the reader of a process's limits (cores, room for tasks, memory) against made-up /proc
 * and /sys trees, so the results do not depend on the machine. A data row names a machine as a
 * list of paths and texts; FakeSystem writes them below a temporary folder, hands the reader
 * sources that point there, and the test compares one part of the result with the row's number.
 * The tree has to be laid before the limits are read, and the FakeSystem must live until then, as
 * its folder goes with it. The last test reads the real process instead and checks ranges, not
 * exact numbers.
 */
#include "parallelwork.h"
#include "processlimits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {
// A /proc and a /sys of a test's own: each entry is a path below the fake roots ("proc/...",
// "sys/fs/cgroup/...") and its text; a path ending in "/" is made as a folder, which cannot be
// read as a file (as a file whose permissions forbid it could not be).
using Tree = QList<QPair<QString, QByteArray>>;

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 GiB = 1024 * MiB;

// Owns the temporary folder that stands in for the root of the file system; two of them share
// nothing, so no data row sees another's files.
struct FakeSystem {
    QTemporaryDir root;

    // Writes the entries in order and stops at the first that fails, returning false. Missing
    // parent folders are made on the way, so a row need not list them. An empty tree succeeds and
    // leaves an empty root, which stands for a machine where nothing can be read.
    bool lay(const Tree &tree) {
        for (const auto &[path, text] : tree) {
            const QString full = root.filePath(path);
            if (path.endsWith(u'/')) {
                // mkpath also succeeds on a folder that exists already, so a folder entry may
                // follow a file entry below it.
                if (!QDir().mkpath(full))
                    return false;
                continue;
            }
            // The file is closed at the end of each round, which flushes its text before the
            // reader opens it.
            QFile file(full);
            if (!QDir().mkpath(QFileInfo(full).path()) || !file.open(QIODevice::WriteOnly) ||
                file.write(text) != text.size())
                return false;
        }
        return true;
    }

    // Sets just the roots and the core count; the limits that come from system calls keep the
    // defaults of LimitSources, and a test that needs one sets it on the returned copy.
    LimitSources sources(int affinity = 8) const {
        LimitSources s;
        s.procRoot = root.filePath(QStringLiteral("proc"));
        s.sysRoot = root.filePath(QStringLiteral("sys"));
        s.affinityCores = affinity;
        return s;
    }
};

// This project's machines: every v1 controller a hierarchy of its own beside an empty v2 line.
Tree v1Machine(const QByteArray &cgroupLines) {
    // The lines given must each end in a newline, since the v2 line is joined straight on. The
    // controller folders are empty: they exist but hold no limit file, so a limit can come only
    // from what a row adds.
    return {{"proc/self/cgroup", cgroupLines + "0::/\n"},
            {"proc/meminfo", "MemTotal:       16384000 kB\nMemFree:         1000 kB\n"},
            {"sys/fs/cgroup/cpu/", {}},
            {"sys/fs/cgroup/cpuacct/", {}},
            {"sys/fs/cgroup/cpuset/", {}},
            {"sys/fs/cgroup/memory/", {}},
            {"sys/fs/cgroup/pids/", {}}};
}

// A systemd desktop: cgroup v2 at /sys/fs/cgroup.
Tree v2Machine(const QByteArray &path) {
    // The path must begin with a slash, as in the kernel's own line: "/job" gives "0::/job". The
    // cgroup.controllers file at the mount's root is what a v2 hierarchy has and a v1 one lacks.
    return {{"proc/self/cgroup", "0::" + path + "\n"},
            {"proc/meminfo", "MemTotal:       16384000 kB\n"},
            {"sys/fs/cgroup/cgroup.controllers", "cpu memory pids\n"}};
}

// The machine is taken by value, so the row's entries go onto a copy, after the machine's own. As
// lay writes in that order and truncates, a row's entry for the same path would replace the
// machine's text.
Tree operator+(Tree a, const Tree &b) {
    a.append(b);
    return a;
}
} // namespace

// Lets a Tree travel in a test data column. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Tree)

class TestProcessLimits : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data by name alone, so both
    // must be renamed together.
    void coresAreTheAffinityWithinTheLowestQuota_data();
    void coresAreTheAffinityWithinTheLowestQuota();
    void taskRoomIsTheLeastOnTheWayUp_data();
    void taskRoomIsTheLeastOnTheWayUp();
    void memoryIsTheLeastOfEveryLimit_data();
    void memoryIsTheLeastOfEveryLimit();
    void theReadingOfThisProcessIsSane();
};

// The expected cores are the quota divided by its period, rounded up, and no more than the
// affinity.
void TestProcessLimits::coresAreTheAffinityWithinTheLowestQuota_data() {
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<int>("affinity");
    QTest::addColumn<int>("cores");
    QTest::newRow("without any quota the affinity counts")
        << v1Machine("1:cpu:/\n2:cpuacct:/\n") << 8 << 8;
    // The cpuacct line comes first and names the same group, but the quota lies only below the cpu
    // folder: 300000 / 100000 gives 3.
    QTest::newRow("a v1 cpu line without cpuacct finds the cpu hierarchy's quota")
        << v1Machine("2:cpuacct:/box\n1:cpu:/box\n") +
               Tree{{"sys/fs/cgroup/cpu/box/cpu.cfs_quota_us", "300000\n"},
                    {"sys/fs/cgroup/cpu/box/cpu.cfs_period_us", "100000\n"}}
        << 8 << 3;
    // The group's own -1 means no quota, so the parent's counts: 150000 / 100000 is 1.5, which
    // rounds up to 2.
    QTest::newRow("a quota at a v1 parent bounds the group below it")
        << v1Machine("1:cpu,cpuacct:/slice/job\n") +
               Tree{{"sys/fs/cgroup/cpu,cpuacct/slice/job/cpu.cfs_quota_us", "-1\n"},
                    {"sys/fs/cgroup/cpu,cpuacct/slice/job/cpu.cfs_period_us", "100000\n"},
                    {"sys/fs/cgroup/cpu,cpuacct/slice/cpu.cfs_quota_us", "150000\n"},
                    {"sys/fs/cgroup/cpu,cpuacct/slice/cpu.cfs_period_us", "100000\n"}}
        << 8 << 2;
    // Each quota here would give 1 core if the cpuset line's path were looked up below cpu, or the
    // cpuset folder taken for the cpu one. The cpu group is the root, which has none, so the
    // affinity of 8 stays.
    QTest::newRow("the cpuset hierarchy, its line and its folder, are not the cpu controller's")
        << v1Machine("4:cpuset:/pinned\n1:cpu:/\n") +
               Tree{{"sys/fs/cgroup/cpu/pinned/cpu.cfs_quota_us", "100000\n"},
                    {"sys/fs/cgroup/cpu/pinned/cpu.cfs_period_us", "100000\n"},
                    {"sys/fs/cgroup/cpuset/cpu.cfs_quota_us", "100000\n"},
                    {"sys/fs/cgroup/cpuset/cpu.cfs_period_us", "100000\n"}}
        << 8 << 8;
    QTest::newRow("a v2 quota at a parent slice, none in the group")
        << v2Machine("/user.slice/app.scope") +
               Tree{{"sys/fs/cgroup/user.slice/cpu.max", "200000 100000\n"},
                    {"sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n"}}
        << 8 << 2;
    // The quotas from the top down are worth 1, 5 and 4 cores. Taking the nearest one would give
    // 4.
    QTest::newRow("the lowest quota on the way up, wherever it is")
        << v2Machine("/a/b/c") + Tree{{"sys/fs/cgroup/a/cpu.max", "100000 100000\n"},
                                      {"sys/fs/cgroup/a/b/cpu.max", "500000 100000\n"},
                                      {"sys/fs/cgroup/a/b/c/cpu.max", "400000 100000\n"}}
        << 8 << 1;
    // The v1 cpu group has no quota, so the 1 core can come only from the v2 tree below the
    // unified folder.
    QTest::newRow("v2 mounted at unified beside v1")
        << Tree{{"proc/self/cgroup", "1:cpu:/\n0::/app\n"},
                {"sys/fs/cgroup/cpu/", {}},
                {"sys/fs/cgroup/unified/cgroup.controllers", "cpu\n"},
                {"sys/fs/cgroup/unified/app/cpu.max", "100000 100000\n"}}
        << 8 << 1;
    QTest::newRow("an affinity below the quota counts")
        << v2Machine("/job") + Tree{{"sys/fs/cgroup/job/cpu.max", "600000 100000\n"}} << 2 << 2;
    QTest::newRow("a cpu.max that cannot be read sets no limit")
        << v2Machine("/job") + Tree{{"sys/fs/cgroup/job/cpu.max/", {}}} << 4 << 4;
    QTest::newRow("no /proc/self/cgroup: the affinity alone") << Tree{} << 3 << 3;
}

void TestProcessLimits::coresAreTheAffinityWithinTheLowestQuota() {
    QFETCH(Tree, tree);
    QFETCH(int, affinity);
    QFETCH(int, cores);
    FakeSystem system;
    QVERIFY(system.lay(tree));
    QCOMPARE(readProcessLimits(system.sources(affinity)).cores, cores);
}

// The room is pids.max less pids.current, the least over the group and its parents. Where a limit
// exists but the room cannot be worked out, unread is true and the room stays unset.
void TestProcessLimits::taskRoomIsTheLeastOnTheWayUp_data() {
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<qint64>("userTasks"); // RLIMIT_NPROC; 0: unlimited
    QTest::addColumn<qint64>("room");      // -1: no limit read
    QTest::addColumn<bool>("unread");
    QTest::addColumn<int>("startable"); // of 16 asked, without probing
    // One running task leaves one less than the limit: a pids.max of 1 gives no room, 12 gives 11.
    // Both stay below the 16 asked for, so the startable count equals the room.
    for (const int most : {1, 2, 5, 12})
        QTest::addRow("a v1 pids.max of %d with one task running", most)
            << v1Machine("8:pids:/job\n") +
                   Tree{{"sys/fs/cgroup/pids/job/pids.max", QByteArray::number(most) + "\n"},
                        {"sys/fs/cgroup/pids/job/pids.current", "1\n"}}
            << qint64(0) << qint64(most - 1) << false << most - 1;
    QTest::newRow("a v1 pids.max of max sets no limit")
        << v1Machine("8:pids:/job\n") + Tree{{"sys/fs/cgroup/pids/job/pids.max", "max\n"},
                                             {"sys/fs/cgroup/pids/job/pids.current", "3\n"}}
        << qint64(0) << qint64(-1) << false << 16;
    // The group itself has no limit, but its parent has 20 - 17 = 3 left.
    QTest::newRow("a v1 parent with less room than its group")
        << v1Machine("8:pids:/slice/job\n") +
               Tree{{"sys/fs/cgroup/pids/slice/pids.max", "20\n"},
                    {"sys/fs/cgroup/pids/slice/pids.current", "17\n"},
                    {"sys/fs/cgroup/pids/slice/job/pids.max", "max\n"},
                    {"sys/fs/cgroup/pids/slice/job/pids.current", "2\n"}}
        << qint64(0) << qint64(3) << false << 3;
    QTest::newRow("a v2 pids.max at a parent slice")
        << v2Machine("/user.slice/app.scope") +
               Tree{{"sys/fs/cgroup/user.slice/pids.max", "10\n"},
                    {"sys/fs/cgroup/user.slice/pids.current", "6\n"},
                    {"sys/fs/cgroup/user.slice/app.scope/pids.max", "max\n"},
                    {"sys/fs/cgroup/user.slice/app.scope/pids.current", "1\n"}}
        << qint64(0) << qint64(4) << false << 4;
    // 4 - 6 would be -2; the room stops at 0, which keeps it apart from the -1 that stands for no
    // limit read.
    QTest::newRow("a group already over its limit has no room")
        << v1Machine("8:pids:/job\n") + Tree{{"sys/fs/cgroup/pids/job/pids.max", "4\n"},
                                             {"sys/fs/cgroup/pids/job/pids.current", "6\n"}}
        << qint64(0) << qint64(0) << false << 0;
    // The limit of 6 is known but not how much of it is used, so there is no number to give. The
    // startable -1 is a filler: the test compares that column only when unread is false.
    QTest::newRow("a pids.current that cannot be read leaves the room to a probe")
        << v1Machine("8:pids:/job\n") + Tree{{"sys/fs/cgroup/pids/job/pids.max", "6\n"},
                                             {"sys/fs/cgroup/pids/job/pids.current/", {}}}
        << qint64(0) << qint64(-1) << true << -1;
    QTest::newRow("RLIMIT_NPROC below a few thousand leaves the room to a probe")
        << v1Machine("8:pids:/\n") << qint64(40) << qint64(-1) << true << -1;
    // The limit is so far above the 16 asked for that it is neither reported as a room nor marked
    // unread.
    QTest::newRow("a large RLIMIT_NPROC needs no probe")
        << v1Machine("8:pids:/\n") << qint64(100000) << qint64(-1) << false << 16;
}

void TestProcessLimits::taskRoomIsTheLeastOnTheWayUp() {
    QFETCH(Tree, tree);
    QFETCH(qint64, userTasks);
    QFETCH(qint64, room);
    QFETCH(bool, unread);
    QFETCH(int, startable);
    FakeSystem system;
    QVERIFY(system.lay(tree));
    LimitSources sources = system.sources();
    // A 0 in the column leaves the field at its default rather than setting a limit of no tasks.
    if (userTasks > 0)
        sources.userTasks = userTasks;
    const ProcessLimits limits = readProcessLimits(sources);
    QCOMPARE(limits.taskRoom.value_or(-1), room);
    QCOMPARE(limits.taskRoomUnread, unread);
    // Where the room was read, no thread is started to find it.
    if (!unread)
        QCOMPARE(startableThreads(16, limits), startable);
}

void TestProcessLimits::memoryIsTheLeastOfEveryLimit_data() {
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<qint64>("addressSpace"); // RLIMIT_AS; 0: unlimited
    QTest::addColumn<qint64>("data");         // RLIMIT_DATA; 0: unlimited
    QTest::addColumn<qint64>("memory");
    // The product, 16777216000, does not fit in 32 bits, so the factor is widened before
    // multiplying. It matches the MemTotal of both fake machines.
    const qint64 physical = qint64(16384000) * 1024;
    // VmSize is 300 MiB and VmData 100 MiB. VmPeak is larger than VmSize, so taking the peak by
    // mistake would give a different result.
    const Tree status{{"proc/self/status", "Name:\tviewer\nVmPeak:\t  400000 kB\nVmSize:\t  307200 "
                                           "kB\nVmData:\t  102400 kB\nThreads:\t1\n"}};
    QTest::newRow("the physical memory without other limits")
        << v1Machine("4:memory:/\n") << qint64(0) << qint64(0) << physical;
    // total_rss, 100 MiB, covers the group and those below it; rss alone is 10 MiB and would leave
    // too much. Cache is not taken off, as the kernel can reclaim it: 1024 - 100 = 924 MiB.
    QTest::newRow("a v1 memory limit below the physical memory, less the group's own")
        << v1Machine("4:memory:/box\n") +
               Tree{{"sys/fs/cgroup/memory/box/memory.limit_in_bytes", "1073741824\n"},
                    {"sys/fs/cgroup/memory/box/memory.stat",
                     "cache 500000000\nrss 10485760\nrss_huge 0\ntotal_cache 500000000\n"
                     "total_rss 104857600\n"}}
        << qint64(0) << qint64(0) << GiB - 100 * MiB;
    // Even less the 100 MiB in use, this limit is far above the physical memory, which therefore
    // decides.
    QTest::newRow("v1's unlimited group is the physical memory")
        << v1Machine("4:memory:/box\n") +
               Tree{{"sys/fs/cgroup/memory/box/memory.limit_in_bytes", "9223372036854771712\n"},
                    {"sys/fs/cgroup/memory/box/memory.stat", "total_rss 104857600\n"}}
        << qint64(0) << qint64(0) << physical;
    // 256 MiB less 50 MiB of anonymous memory at the parent gives 206 MiB. Neither the file pages
    // nor the group's own smaller anon figure is taken off.
    QTest::newRow("a v2 memory.max at a parent slice, less its anonymous memory")
        << v2Machine("/user.slice/app.scope") +
               Tree{{"sys/fs/cgroup/user.slice/memory.max", "268435456\n"},
                    {"sys/fs/cgroup/user.slice/memory.stat",
                     "anon 52428800\nfile 100000000\nanon_thp 0\n"},
                    {"sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
                    {"sys/fs/cgroup/user.slice/app.scope/memory.stat", "anon 10000000\n"}}
        << qint64(0) << qint64(0) << 206 * MiB;
    QTest::newRow("a memory.stat that cannot be read leaves the limit")
        << v2Machine("/job") + Tree{{"sys/fs/cgroup/job/memory.max", "536870912\n"},
                                    {"sys/fs/cgroup/job/memory.stat/", {}}}
        << qint64(0) << qint64(0) << 512 * MiB;
    QTest::newRow("RLIMIT_AS less what the process has mapped")
        << v1Machine("4:memory:/\n") + status << GiB << qint64(0) << GiB - 300 * MiB;
    QTest::newRow("RLIMIT_DATA less the process's data")
        << v1Machine("4:memory:/\n") + status << qint64(0) << 512 * MiB << 412 * MiB;
    QTest::newRow("nothing readable: two gigabytes") << Tree{} << qint64(0) << qint64(0) << 2 * GiB;
}

void TestProcessLimits::memoryIsTheLeastOfEveryLimit() {
    QFETCH(Tree, tree);
    QFETCH(qint64, addressSpace);
    QFETCH(qint64, data);
    QFETCH(qint64, memory);
    FakeSystem system;
    QVERIFY(system.lay(tree));
    LimitSources sources = system.sources();
    // As with the task limit, 0 leaves the field at its default.
    if (addressSpace > 0)
        sources.addressSpaceBytes = addressSpace;
    if (data > 0)
        sources.dataBytes = data;
    QCOMPARE(readProcessLimits(sources).memoryBytes, memory);
}

// The real process: what the kernel says of it, read through the same code.
void TestProcessLimits::theReadingOfThisProcessIsSane() {
    const ProcessLimits limits = refreshProcessLimits();
    QVERIFY(limits.cores >= 1);
    QVERIFY(limits.memoryBytes > 0);
    // A machine may set no task limit, so the room is checked only when there is one.
    QVERIFY(!limits.taskRoom || *limits.taskRoom >= 0);
}

QTEST_APPLESS_MAIN(TestProcessLimits)
#include "tst_processlimits.moc"
