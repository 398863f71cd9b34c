#include "parallelwork.h"

#include "processlimits.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {
class SharedTasks {
public:
    SharedTasks(int count, const std::function<void(int)> &task) : count_(count), task_(task) {}

    void work() {
        for (int index = next_++; index < count_; index = next_++) {
            try {
                task_(index);
            } catch (...) {
                const std::lock_guard lock(mutex_);
                if (!error_)
                    error_ = std::current_exception();
                next_ = count_;
            }
        }
    }

    void rethrow() const {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    const int count_;
    const std::function<void(int)> &task_;
    std::atomic<int> next_{0};
    std::mutex mutex_;
    std::exception_ptr error_;
};

// Stacks of this size for the workers: their work (decoders, conversions in bands) keeps its
// data on the heap. With the default 8 MiB, a pool of many threads outgrows the C library's
// cache of stacks and pays for mapping them anew at every call.
constexpr size_t WorkerStackBytes = size_t(2) << 20;

void *runWorker(void *tasks) {
    static_cast<SharedTasks *>(tasks)->work();
    return nullptr;
}
} // namespace

int runInParallel(int count, int threads, const std::function<void(int)> &task) {
    if (count <= 0)
        return 0;
    SharedTasks tasks(count, task);
    int helpers = std::min(count, std::max(threads, 1)) - 1;
    std::vector<pthread_t> workers;
    try {
        workers.reserve(size_t(helpers));
    } catch (const std::bad_alloc &) {
        helpers = 0;
    }
    pthread_attr_t attributes;
    const bool initialised = ::pthread_attr_init(&attributes) == 0;
    const bool sized =
        initialised && ::pthread_attr_setstacksize(&attributes, WorkerStackBytes) == 0;
    // A thread that cannot be created (no task left under a limit, no memory for its stack)
    // leaves what is left to the threads started so far and this one.
    for (int i = 0; i < helpers; ++i) {
        pthread_t worker;
        if (::pthread_create(&worker, sized ? &attributes : nullptr, runWorker, &tasks) != 0)
            break;
        workers.push_back(worker);
    }
    if (initialised)
        ::pthread_attr_destroy(&attributes);
    tasks.work();
    for (const pthread_t worker : workers)
        ::pthread_join(worker, nullptr);
    tasks.rethrow();
    return int(workers.size()) + 1;
}

namespace {
// The threads of this process as the kernel counts them; -1 where it cannot tell.
int threadsOfProcess() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    return -1;
}

std::atomic<bool> probesReleased{false};

void *waitForRelease(void *) {
    probesReleased.wait(false);
    return nullptr;
}
} // namespace

int startableThreads(int most) {
    return startableThreads(most, refreshProcessLimits());
}

int startableThreads(int most, const ProcessLimits &limits) {
    if (limits.taskRoom)
        most = int(std::min<qint64>(most, *limits.taskRoom));
    if (most <= 0 || !limits.taskRoomUnread)
        return std::max(most, 0);
    const int before = threadsOfProcess();
    probesReleased = false;
    // Small stacks: the probes only wait, and their stacks are not worth mapping.
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return 0;
    ::pthread_attr_setstacksize(&attributes, size_t(64) << 10);
    std::vector<pthread_t> threads;
    threads.reserve(size_t(most));
    for (int i = 0; i < most; ++i) {
        pthread_t thread;
        if (::pthread_create(&thread, &attributes, waitForRelease, nullptr) != 0)
            break;
        threads.push_back(thread);
    }
    ::pthread_attr_destroy(&attributes);
    probesReleased = true;
    probesReleased.notify_all();
    for (const pthread_t thread : threads)
        ::pthread_join(thread, nullptr);
    // A joined thread still counts against the limits until the kernel has released it, a
    // moment later.
    for (int look = 0; before >= 0 && look < 1000 && threadsOfProcess() > before; ++look)
        std::this_thread::yield();
    return int(threads.size());
}
