/*
 * Tests how a CPU limit is worked out from cgroup texts and from the thread's affinity mask. The
 * quota cases hand file contents straight to the parsers, so they need no cgroup on the machine,
 * while the affinity case changes the real mask of the running thread and puts it back.
 */
#include "usablecores.h"

#include <QTest>

#include <sched.h>

class TestUsableCores : public QObject {
    Q_OBJECT
private slots:
    void readsCgroupV2Quota_data();
    void readsCgroupV2Quota();
    void readsCgroupV1Quota_data();
    void readsCgroupV1Quota();
    void followsTheAffinityMask();
};

// The limit is quota divided by period, rounded up: 150000 / 100000 is 1.5 and gives 2, 20000 /
// 100000 is 0.2 and gives 1.
void TestUsableCores::readsCgroupV2Quota_data() {
    QTest::addColumn<QByteArray>("cpuMax");
    QTest::addColumn<int>("cores"); // 0: no limit
    QTest::newRow("no limit") << QByteArray("max 100000\n") << 0;
    QTest::newRow("two CPUs' worth") << QByteArray("200000 100000\n") << 2;
    QTest::newRow("a part of a CPU counts as a whole one") << QByteArray("150000 100000") << 2;
    QTest::newRow("less than one CPU is one") << QByteArray("20000 100000") << 1;
    QTest::newRow("a period of zero is no limit") << QByteArray("100000 0") << 0;
    QTest::newRow("an empty file is no limit") << QByteArray() << 0;
    QTest::newRow("a file of other text is no limit") << QByteArray("two cores") << 0;
}

void TestUsableCores::readsCgroupV2Quota() {
    QFETCH(QByteArray, cpuMax);
    QFETCH(int, cores);
    // An empty result stands for no limit and is turned into 0, the value the rows use for it.
    QCOMPARE(quotaCoresFromCpuMax(cpuMax).value_or(0), cores);
}

void TestUsableCores::readsCgroupV1Quota_data() {
    QTest::addColumn<QByteArray>("quota");
    QTest::addColumn<QByteArray>("period");
    QTest::addColumn<int>("cores"); // 0: no limit
    QTest::newRow("a quota of -1 is no limit") << QByteArray("-1\n") << QByteArray("100000\n") << 0;
    // Quota and period come as two texts here: 250000 / 100000 is 2.5, rounded up to 3.
    QTest::newRow("two and a half CPUs are three")
        << QByteArray("250000\n") << QByteArray("100000") << 3;
    QTest::newRow("an unreadable period is no limit") << QByteArray("250000") << QByteArray() << 0;
}

void TestUsableCores::readsCgroupV1Quota() {
    QFETCH(QByteArray, quota);
    QFETCH(QByteArray, period);
    QFETCH(int, cores);
    QCOMPARE(quotaCoresFromCfs(quota, period).value_or(0), cores);
}

// As under `taskset`: the count follows the CPUs the thread may run on, not the machine's.
void TestUsableCores::followsTheAffinityMask() {
    cpu_set_t all;
    QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
    const int allowed = CPU_COUNT(&all);
    QVERIFY(usableCores() >= 1);
    QVERIFY(usableCores() <= allowed);

    int first = 0;
    // CPU 0 may be outside the mask, so the first allowed one is looked up. The loop ends because
    // the checks above need at least one allowed CPU.
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);
    // The count is kept and compared after the mask is restored: a failing QCOMPARE returns at
    // once and would leave the thread pinned to one CPU.
    const int pinned = usableCores();
    QCOMPARE(sched_setaffinity(0, sizeof all, &all), 0);
    QCOMPARE(pinned, 1);
}

QTEST_APPLESS_MAIN(TestUsableCores)
#include "tst_usablecores.moc"
