/*
 * Records the memory advice that the test program gives, for tests to read back. Each call is
 * noted by its kind and then handed on to the kernel, so memory behaves as it would without the
 * probe. The counter is atomic and one mutex guards both size lists, as calls may come from
 * several threads.
 */
#include "pageprobe.h"

#include <atomic>
#include <mutex>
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
std::atomic<int> populateRequests{0};
std::mutex sizesMutex;
std::vector<std::size_t> hugePageSizes;
std::vector<std::size_t> smallPageSizes;
} // namespace

// Takes the place of the C library's madvise for the whole test program.
extern "C" int madvise(void *addr, std::size_t length, int advice) noexcept {
    if (advice == MADV_HUGEPAGE) {
        const std::lock_guard lock(sizesMutex);
        hugePageSizes.push_back(length);
    } else if (advice == MADV_NOHUGEPAGE) {
        const std::lock_guard lock(sizesMutex);
        smallPageSizes.push_back(length);
    } else if (advice == MADV_POPULATE_WRITE || advice == MADV_POPULATE_READ ||
               advice == MADV_WILLNEED) {
        ++populateRequests;
    }
    // The direct system call avoids calling this very function again; it sets errno on failure as
    // madvise does.
    return int(::syscall(SYS_madvise, addr, length, advice));
}

namespace PageProbe {
int PopulateRequests() {
    return populateRequests;
}
std::vector<std::size_t> HugePageSizes() {
    const std::lock_guard lock(sizesMutex);
    return hugePageSizes;
}
std::vector<std::size_t> SmallPageSizes() {
    const std::lock_guard lock(sizesMutex);
    return smallPageSizes;
}
} // namespace PageProbe
