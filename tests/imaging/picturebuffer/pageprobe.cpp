/*
 * Counts requests for huge pages and for mapping ahead on their way to the kernel. The counters
 * are atomic, as threads may give advice at once, and are never reset, so callers compare readings
 * from before and after.
 */
#include "pageprobe.h"

#include <atomic>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {
std::atomic<int> hugePageRequests{0};
std::atomic<std::size_t> lastHugePageBytes{0};
std::atomic<int> populateRequests{0};
} // namespace

// Takes the place of the C library's madvise for the whole test program.
extern "C" int madvise(void *addr, std::size_t length, int advice) noexcept {
    if (advice == MADV_HUGEPAGE) {
        ++hugePageRequests;
        lastHugePageBytes = length;
    } else if (advice == MADV_POPULATE_WRITE || advice == MADV_POPULATE_READ ||
               advice == MADV_WILLNEED) {
        ++populateRequests;
    }
    // The system call is made directly, because calling madvise here would recurse. Its result and
    // errno reach the caller.
    return int(::syscall(SYS_madvise, addr, length, advice));
}

namespace PageProbe {
int HugePageRequests() {
    return hugePageRequests;
}
std::size_t LastHugePageBytes() {
    return lastHugePageBytes;
}
int PopulateRequests() {
    return populateRequests;
}
} // namespace PageProbe
