#include "parallelwork.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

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
} // namespace

int runInParallel(int count, int threads, const std::function<void(int)> &task) {
    if (count <= 0)
        return 0;
    SharedTasks tasks(count, task);
    std::vector<std::thread> workers;
    const int helpers = std::min(count, std::max(threads, 1)) - 1;
    try {
        workers.reserve(size_t(helpers));
        for (int i = 0; i < helpers; ++i)
            workers.emplace_back([&tasks] { tasks.work(); });
    } catch (...) {
        // std::system_error when the thread cannot be created, std::bad_alloc without memory for
        // it: the threads started so far and this one share what is left.
    }
    tasks.work();
    for (std::thread &worker : workers)
        worker.join();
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
} // namespace

int startableThreads(int most) {
    const int before = threadsOfProcess();
    std::mutex mutex;
    std::condition_variable released;
    bool done = false;
    std::vector<std::thread> threads;
    try {
        threads.reserve(size_t(std::max(most, 0)));
        for (int i = 0; i < most; ++i)
            threads.emplace_back([&] {
                std::unique_lock lock(mutex);
                released.wait(lock, [&] { return done; });
            });
    } catch (...) {
        // The limit: those started so far are the count.
    }
    {
        const std::lock_guard lock(mutex);
        done = true;
    }
    released.notify_all();
    for (std::thread &thread : threads)
        thread.join();
    // A joined thread still counts against the process's limits until the kernel has
    // released it, a moment later.
    for (int wait = 0; before >= 0 && wait < 200 && threadsOfProcess() > before; ++wait)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    return int(threads.size());
}
