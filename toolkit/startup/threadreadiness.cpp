#include "threadreadiness.h"

#include "exceptions.h"
#include "parallelwork.h"
#include "processlimits.h"
#include "usablecores.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <memory>

namespace {
// Where threads are scarce, the pool's threads start now and stay for good. Started later (Qt's
// pool lets an idle thread go after half a minute and starts another when work comes), one could
// find the last thread just held by the program's own, and the fill waiting for it would wait
// forever.
void keepPoolThreads(QThreadPool &pool, int count) {
    struct Gate {
        QSemaphore started;
        QSemaphore release;
    };
    const auto gate = std::make_shared<Gate>();
    pool.setExpiryTimeout(-1);
    for (int i = 0; i < count; ++i)
        pool.start([gate] {
            gate->started.release();
            gate->release.acquire();
        });
    // Each task holds its thread until all have started, so that each starts a thread of its own.
    gate->started.tryAcquire(count, 2000);
    gate->release.release(count);
}
} // namespace

void requireThreads() {
    constexpr int PlatformThreads = 2;
    const ProcessLimits limits = refreshProcessLimits();
    const int cores = usableCores();
    const int startable = startableThreads(PlatformThreads + cores, limits);
    if (startable <= PlatformThreads)
        throw EInvalidOperation(
            QStringLiteral("Only %1 threads can be started: the window system and the drawing "
                           "need %2")
                .arg(startable)
                .arg(PlatformThreads + 1));
    const int poolThreads = std::min(cores, startable - PlatformThreads);
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(poolThreads);
    if (limits.taskRoomUnread || (limits.taskRoom && *limits.taskRoom < ScarceTasks))
        keepPoolThreads(*pool, poolThreads);
}
