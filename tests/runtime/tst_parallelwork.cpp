#include "parallelwork.h"
#include "threadlimit.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {
// How often each task ran, how many threads runInParallel said took part, and which threads
// really ran tasks.
struct Run {
    std::vector<int> counts;
    int threadsTakingPart = 0;
    int distinctThreads = 0;
    bool callerRanTasks = false;
};

// Every task waits until `meet` threads have run tasks (or half a minute has passed, which only
// a fault makes it wait): so each thread that takes part gets a task whatever the machine's
// load, and a caller that only waits for its helpers leaves them waiting.
Run run(int count, int threads, int meet) {
    Run result;
    std::vector<std::atomic<int>> counts(size_t(std::max(count, 0)));
    std::mutex mutex;
    std::condition_variable met;
    std::set<std::thread::id> seen;
    const std::thread::id caller = std::this_thread::get_id();
    result.threadsTakingPart = runInParallel(count, threads, [&](int index) {
        counts[size_t(index)]++;
        std::unique_lock lock(mutex);
        seen.insert(std::this_thread::get_id());
        met.notify_all();
        met.wait_for(lock, std::chrono::seconds(30), [&] { return int(seen.size()) >= meet; });
    });
    for (const std::atomic<int> &c : counts)
        result.counts.push_back(c);
    result.distinctThreads = int(seen.size());
    result.callerRanTasks = seen.count(caller) == 1;
    return result;
}

// True for an empty list as well, so callers also check that the list has the expected size.
bool eachRanOnce(const Run &r) {
    return std::all_of(r.counts.begin(), r.counts.end(), [](int c) { return c == 1; });
}
} // namespace

class TestParallelWork : public QObject {
    Q_OBJECT
private slots:
    void runsEveryTaskOnce_data();
    void runsEveryTaskOnce();
    void rethrowsAfterEveryThreadHasEnded();
    void threadsThatCannotStartLeaveTheirWorkToTheCaller_data();
    void threadsThatCannotStartLeaveTheirWorkToTheCaller();
    void startableThreadsCountsWhatCanStartAndFreesItAgain_data();
    void startableThreadsCountsWhatCanStartAndFreesItAgain();
};

void TestParallelWork::runsEveryTaskOnce_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("takingPart");
    QTest::newRow("no tasks start no thread") << 0 << 4 << 0;
    QTest::newRow("one task runs on the caller") << 1 << 4 << 1;
    QTest::newRow("fewer tasks than threads use one thread a task") << 3 << 8 << 3;
    QTest::newRow("many tasks on four threads") << 40 << 4 << 4;
    // The caller counts as a thread taking part, so 0 threads still gives 1.
    QTest::newRow("a count of no threads still runs on the caller") << 5 << 0 << 1;
}

void TestParallelWork::runsEveryTaskOnce() {
    QFETCH(int, count);
    QFETCH(int, threads);
    QFETCH(int, takingPart);
    const Run r = run(count, threads, takingPart);
    QCOMPARE(int(r.counts.size()), count);
    QVERIFY(eachRanOnce(r));
    QCOMPARE(r.threadsTakingPart, takingPart);
    QCOMPARE(r.distinctThreads, takingPart);
    QCOMPARE(r.callerRanTasks, count > 0);
}

void TestParallelWork::rethrowsAfterEveryThreadHasEnded() {
    std::atomic<int> running{0};
    std::atomic<int> ran{0};
    bool caught = false;
    try {
        runInParallel(100, 4, [&](int index) {
            ++running;
            ++ran;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Lowered before the throw, so the failing task does not stay counted and a value
            // above 0 after the catch means a task was still running.
            --running;
            if (index == 3)
                throw std::runtime_error("task 3");
        });
    } catch (const std::runtime_error &error) {
        caught = QByteArray(error.what()) == "task 3";
    }
    QVERIFY(caught);
    QCOMPARE(running.load(), 0);
    // The tasks not yet taken when task 3 failed were skipped.
    QVERIFY(ran.load() < 100);
}

void TestParallelWork::threadsThatCannotStartLeaveTheirWorkToTheCaller_data() {
    QTest::addColumn<int>("spareThreads");
    QTest::addColumn<int>("takingPart");
    QTest::newRow("no thread can start: the caller runs every task") << 0 << 1;
    QTest::newRow("one thread can start: it and the caller share them") << 1 << 2;
}

void TestParallelWork::threadsThatCannotStartLeaveTheirWorkToTheCaller() {
    QFETCH(int, spareThreads);
    QFETCH(int, takingPart);
    const int result = runWithThreadLimit(spareThreads, [spareThreads] {
        const Run r = run(32, 8, spareThreads + 1);
        if (!eachRanOnce(r) || int(r.counts.size()) != 32 || !r.callerRanTasks ||
            r.threadsTakingPart != r.distinctThreads)
            return 100;
        return r.distinctThreads;
    });
    QCOMPARE(result, takingPart);
}

void TestParallelWork::startableThreadsCountsWhatCanStartAndFreesItAgain_data() {
    QTest::addColumn<int>("spareThreads");
    QTest::newRow("none can start") << 0;
    QTest::newRow("three can start") << 3;
}

// The probe's threads count against the limit only while it runs: the work that follows gets
// every one of them at once.
void TestParallelWork::startableThreadsCountsWhatCanStartAndFreesItAgain() {
    QFETCH(int, spareThreads);
    const int result = runWithThreadLimit(spareThreads, [spareThreads] {
        const int startable = startableThreads(8);
        const Run r = run(32, 8, spareThreads + 1);
        return startable * 10 + r.distinctThreads;
    });
    QCOMPARE(result, spareThreads * 10 + spareThreads + 1);
}

QTEST_APPLESS_MAIN(TestParallelWork)
#include "tst_parallelwork.moc"
