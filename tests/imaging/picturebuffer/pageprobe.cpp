#include "pageprobe.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {
std::atomic<int> populateRequests{0};
std::atomic<std::size_t> lastPopulateBytes{0};
std::atomic<bool> armed{false};
std::mutex mutex;
std::condition_variable replacedSignal;
bool replaced = false;

void readEveryPage(const void *addr, std::size_t length) {
    const auto *bytes = static_cast<const volatile unsigned char *>(addr);
    unsigned sum = 0;
    for (std::size_t i = 0; i < length; i += 4096)
        sum += bytes[i];
    (void)sum;
}
} // namespace

// Takes the place of the C library's madvise for the whole test program.
extern "C" int madvise(void *addr, std::size_t length, int advice) noexcept {
    if (advice == MADV_POPULATE_WRITE) {
        ++populateRequests;
        lastPopulateBytes = length;
        if (armed) {
            std::unique_lock lock(mutex);
            // Only a guard against a reader that never runs: the order matters, not the time.
            replacedSignal.wait_for(lock, std::chrono::seconds(30), [] { return replaced; });
            replaced = false;
            lock.unlock();
            readEveryPage(addr, length);
        }
    }
    return int(::syscall(SYS_madvise, addr, length, advice));
}

namespace PageProbe {
int PopulateRequests() {
    return populateRequests;
}
std::size_t LastPopulateBytes() {
    return lastPopulateBytes;
}
void Arm(bool on) {
    armed = on;
}
void ImageReplaced() {
    {
        const std::lock_guard lock(mutex);
        replaced = true;
    }
    replacedSignal.notify_all();
}
} // namespace PageProbe
