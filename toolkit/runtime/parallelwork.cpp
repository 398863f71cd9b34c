#include "parallelwork.h"

#include <algorithm>
#include <atomic>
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
