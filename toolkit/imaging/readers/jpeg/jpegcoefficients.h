#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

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
    // within the block, rows of blocks one after the other. Zeroed by the system as first
    // touched, so that the threads writing the blocks fault their own pages in.
    std::unique_ptr<int16_t[], decltype(&std::free)> blocks{nullptr, &std::free};
    // The quantisation table in natural order.
    uint16_t quantisation[64] = {};

    // Allocates the zeroed grid; false when there is no memory for it.
    bool allocate(int wide, int high) {
        blocksWide = wide;
        blocksHigh = high;
        blocks.reset(
            static_cast<int16_t *>(std::calloc(size_t(wide) * size_t(high) * 64, sizeof(int16_t))));
        return blocks != nullptr;
    }
    int16_t *block(int column, int row) {
        return blocks.get() + (size_t(row) * size_t(blocksWide) + size_t(column)) * 64;
    }
    const int16_t *block(int column, int row) const {
        return blocks.get() + (size_t(row) * size_t(blocksWide) + size_t(column)) * 64;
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
