#include "exceptions.h"
#include "threadlimit.h"
#include "threadreadiness.h"

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <vector>

#include <pthread.h>

namespace {
// What the start-up check left behind, in the child under the limit.
enum Outcome {
    Refused = 1,          // the start-up report's error
    PoolRanWithRoomHeld,  // Qt's pool ran a task while no other thread could start
    PoolThreadsMayExpire, // its threads would go when idle
    PoolTaskNeverRan,     // the pool waited for a thread that could not start
    NothingHeld,          // the test could not fill the room it meant to
};

std::atomic<bool> released{false};

void *holdUntilReleased(void *) {
    released.wait(false);
    return nullptr;
}

int startUnderTheLimit() {
    try {
        requireThreads();
    } catch (const EInvalidOperation &) {
        return Refused;
    }
    QThreadPool *pool = QThreadPool::globalInstance();
    if (pool->expiryTimeout() >= 0)
        return PoolThreadsMayExpire;
    // As the program's own threads and Qt's platform may do: every task left is taken.
    std::vector<pthread_t> holders;
    for (pthread_t holder; holders.size() < 64 &&
                           ::pthread_create(&holder, nullptr, holdUntilReleased, nullptr) == 0;)
        holders.push_back(holder);
    QSemaphore ran;
    pool->start([&ran] { ran.release(); });
    // Long only where the pool has lost its task, which then never runs.
    const bool poolRan = ran.tryAcquire(1, 20000);
    released = true;
    released.notify_all();
    for (const pthread_t holder : holders)
        ::pthread_join(holder, nullptr);
    if (!poolRan)
        return PoolTaskNeverRan;
    return holders.empty() || holders.size() == 64 ? NothingHeld : PoolRanWithRoomHeld;
}
} // namespace

class TestThreadReadiness : public QObject {
    Q_OBJECT
private slots:
    void qtsPoolKeepsItsThreadsWhereThreadsAreScarce_data() {
        QTest::addColumn<int>("spareThreads");
        QTest::addColumn<int>("outcome");
        QTest::newRow("no thread can start: the start is refused") << 0 << int(Refused);
        QTest::newRow("two threads, the window system's, are too few") << 2 << int(Refused);
        QTest::newRow("three threads: the pool's one is started and kept")
            << 3 << int(PoolRanWithRoomHeld);
        QTest::newRow("six threads: the pool's are kept") << 6 << int(PoolRanWithRoomHeld);
    }

    // A task limit, as ulimit -u sets it: the pool's threads start at start-up and stay, so a
    // fill handed to the pool later runs although every other thread the limit allows is taken.
    void qtsPoolKeepsItsThreadsWhereThreadsAreScarce() {
        QFETCH(int, spareThreads);
        QFETCH(int, outcome);
        QCOMPARE(runWithThreadLimit(spareThreads, startUnderTheLimit), outcome);
    }
};

QTEST_APPLESS_MAIN(TestThreadReadiness)
#include "tst_threadreadiness.moc"
