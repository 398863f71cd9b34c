#pragma once

#include <cstdint>

// Bit masks over a block's 64 coefficients in zigzag order, for the refinement scans.

// Which of a block's AC coefficients are nonzero, as bits in zigzag order (bit k for the k-th
// coefficient of the scan order; bit 0, the DC coefficient, always clear). The DC coefficient
// is not read, so that a scan refining it may write it meanwhile.
uint64_t jpegNonzeroAcMask(const int16_t *block);

// Where the set bit of rank `rank` (0 for the lowest, below 64) of `bits` is, 64 when fewer
// bits are set: where a refinement scan's new coefficient goes among the zero ones.
using JpegBitSelect = int (*)(uint64_t bits, int rank);

// Without a branch on the bits, for any processor.
int jpegSelectBitPortable(uint64_t bits, int rank);

// The fastest this processor has: its bit deposit instruction where that takes a few cycles
// (x86 with BMI2, but for AMD's before Zen 3, which take up to hundreds), else the portable
// one. Chosen once.
JpegBitSelect jpegBitSelect();
