#pragma once

#include <QList>
#include <QtGlobal>

// One colour channel of a bit-field pixel: extracts the bits of its mask, wherever they lie
// and however many there are, and scales them to 0..255 (the mask's maximum maps to 255).
class BmpChannel {
public:
    explicit BmpChannel(quint32 mask);

    bool isPresent() const { return mask_ != 0; }
    // 0 when the mask is empty.
    quint8 value(quint32 pixel) const {
        const quint32 bits = (pixel & mask_) >> shift_;
        if (!table_.isEmpty())
            return table_[bits];
        return quint8((quint64(bits) * 255 + max_ / 2) / max_);
    }

private:
    quint32 mask_;
    int shift_ = 0;
    quint32 max_ = 1;
    // Precomputed scaling for masks of up to 16 bits, which is nearly every file.
    QList<quint8> table_;
};
