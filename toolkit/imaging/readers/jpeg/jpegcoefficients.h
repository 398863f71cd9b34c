#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Zeroed coefficients in a mapping of their own: the system zeroes the pages as they are first
// touched, on pages chosen for a large buffer (largebufferpages.h), so that the threads writing
// the blocks fault their own pages in. Move-only.
class JpegBlockStorage {
public:
    JpegBlockStorage() = default;
    JpegBlockStorage(JpegBlockStorage &&other) noexcept;
    JpegBlockStorage &operator=(JpegBlockStorage &&other) noexcept;
    ~JpegBlockStorage();

    // `count` zero coefficients in place of what was held; empty when there is no memory.
    void resize(size_t count);

    int16_t *data() { return data_; }
    const int16_t *data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    int16_t *begin() { return data_; }
    int16_t *end() { return data_ + size_; }
    const int16_t *begin() const { return data_; }
    const int16_t *end() const { return data_ + size_; }
    int16_t &operator[](size_t index) { return data_[index]; }
    const int16_t &operator[](size_t index) const { return data_[index]; }

private:
    void release();

    void *mapping_ = nullptr;
    size_t length_ = 0;
    int16_t *data_ = nullptr;
    size_t size_ = 0;
};

// A JPEG picture as its quantised DCT coefficients: what the entropy decoding of all its scans
// leaves, before the inverse DCT, the chroma upsampling and the colour conversion.
struct JpegComponentCoefficients {
    int hSampling = 1;
    int vSampling = 1;
    // The component's own size in samples: the picture's size times its sampling over the
    // largest sampling, rounded up.
    int width = 0;
    int height = 0;
    // The block grid held, whole MCUs of the frame: at least (width + 7) / 8 by (height + 7) / 8.
    int blocksWide = 0;
    int blocksHigh = 0;
    // blocksWide * blocksHigh blocks of 64 coefficients each, in natural (row-major) order
    // within the block, rows of blocks one after the other.
    JpegBlockStorage blocks;
    // The quantisation table in natural order.
    uint16_t quantisation[64] = {};

    // Allocates the zeroed grid; false when there is no memory for it.
    bool allocate(int wide, int high) {
        blocksWide = wide;
        blocksHigh = high;
        blocks.resize(size_t(wide) * size_t(high) * 64);
        return !blocks.empty();
    }
    int16_t *block(int column, int row) {
        return blocks.data() + (size_t(row) * size_t(blocksWide) + size_t(column)) * 64;
    }
    const int16_t *block(int column, int row) const {
        return blocks.data() + (size_t(row) * size_t(blocksWide) + size_t(column)) * 64;
    }
};

struct JpegCoefficientPicture {
    int width = 0;
    int height = 0;
    // 1 (grey) or 3 (YCbCr).
    std::vector<JpegComponentCoefficients> components;
    int maxHSampling = 1;
    int maxVSampling = 1;
};
