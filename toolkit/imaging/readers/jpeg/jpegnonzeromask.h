#pragma once

#include <cstdint>

// Which of a block's AC coefficients are nonzero, as bits in zigzag order (bit k for the k-th
// coefficient of the scan order; bit 0, the DC coefficient, always clear). The DC coefficient
// is not read, so that a scan refining it may write it meanwhile.
uint64_t jpegNonzeroAcMask(const int16_t *block);
