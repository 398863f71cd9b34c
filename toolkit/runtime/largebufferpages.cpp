#include "largebufferpages.h"

#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <sys/mman.h>

namespace {
using Clock = std::chrono::steady_clock;

// Well inside the 2 s after which the kernel starts handing free blocks back to the host.
constexpr Clock::duration WarmFor = std::chrono::seconds(1);

struct LastFree {
    std::mutex mutex;
    Clock::time_point when;
    std::size_t bytes = 0;
};

LastFree &lastFree() {
    static LastFree last;
    return last;
}

bool warmMemoryFor(std::size_t bytes) {
    LastFree &last = lastFree();
    const std::lock_guard lock(last.mutex);
    return last.bytes >= bytes / 2 && Clock::now() - last.when < WarmFor;
}
} // namespace

void adviseLargeBufferPages(void *start, std::size_t bytes) {
    // Said either way, so that a system with huge pages for everything keeps to the same rule.
    ::madvise(start, bytes, warmMemoryFor(bytes) ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

void noteLargeBufferFreed(std::size_t bytes) {
    LastFree &last = lastFree();
    const std::lock_guard lock(last.mutex);
    last.when = Clock::now();
    last.bytes = bytes;
}

void *allocateLargeBuffer(std::size_t bytes) {
    void *buffer = nullptr;
    if (::posix_memalign(&buffer, LargeBufferPageBytes, bytes) != 0)
        return nullptr;
    adviseLargeBufferPages(buffer, bytes);
    return buffer;
}

void freeLargeBuffer(void *buffer) {
    if (!buffer)
        return;
    const std::size_t bytes = ::malloc_usable_size(buffer);
    std::free(buffer);
    noteLargeBufferFreed(bytes);
}
