/*
 * Owns one anonymous memory mapping of 16-bit coefficients. Resizing drops the old mapping before
 * making a new one, so no contents carry over and a failure leaves the storage empty; a move
 * empties its source, so each mapping is unmapped once.
 */
#include "jpegcoefficients.h"

#include "largebufferpages.h"

#include <sys/mman.h>

#include <utility>

JpegBlockStorage::JpegBlockStorage(JpegBlockStorage &&other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)), length_(std::exchange(other.length_, 0)),
      data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

JpegBlockStorage &JpegBlockStorage::operator=(JpegBlockStorage &&other) noexcept {
    // A self-move would otherwise unmap the very block it should keep.
    if (this != &other) {
        release();
        mapping_ = std::exchange(other.mapping_, nullptr);
        length_ = std::exchange(other.length_, 0);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

JpegBlockStorage::~JpegBlockStorage() {
    release();
}

void JpegBlockStorage::release() {
    if (mapping_) {
        ::munmap(mapping_, length_);
        // Only a mapping made with the extra huge page is longer than its data.
        if (length_ > size_ * sizeof(int16_t))
            noteLargeBufferFreed(size_ * sizeof(int16_t));
    }
    mapping_ = nullptr;
    length_ = 0;
    data_ = nullptr;
    size_ = 0;
}

void JpegBlockStorage::resize(size_t count) {
    constexpr size_t HugePage = LargeBufferPageBytes;
    release();
    // The upper limit leaves room to add HugePage to the byte count without wrapping.
    if (count == 0 || count > SIZE_MAX / 2 / sizeof(int16_t))
        return;
    const size_t bytes = count * sizeof(int16_t);
    // A fresh mapping is zero; one huge page more leaves room to start on a huge page.
    const bool huge = bytes >= HugePage;
    const size_t length = huge ? bytes + HugePage : bytes;
    void *mapping =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    auto *start = static_cast<unsigned char *>(mapping);
    if (huge) {
        // A mapping 4096 bytes past a boundary skips HugePage - 4096; one on a boundary skips 0,
        // through the outer remainder. The skip stays below HugePage, so the data still fits.
        start += (HugePage - reinterpret_cast<uintptr_t>(mapping) % HugePage) % HugePage;
        adviseLargeBufferPages(start, bytes);
    }
    mapping_ = mapping;
    length_ = length;
    data_ = reinterpret_cast<int16_t *>(start);
    size_ = count;
}
