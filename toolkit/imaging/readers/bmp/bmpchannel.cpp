/*
 * Tabulates the rounded scaling once, so decoding a pixel costs lookups; five-bit 16 gives (16 *
 * 255 + 15) / 31 = 132.
 */
#include "bmpchannel.h"

#include <bit>

BmpChannel::BmpChannel(quint32 mask) : mask_(mask) {
    if (mask == 0) {
        table_ = {0};
        return;
    }
    shift_ = std::countr_zero(mask);
    max_ = mask >> shift_;
    if (max_ <= 0xFFFF) {
        table_.resize(max_ + 1);
        for (quint32 bits = 0; bits <= max_; ++bits)
            table_[bits] = quint8((bits * 255 + max_ / 2) / max_);
    }
}
