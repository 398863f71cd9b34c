#pragma once

#include <QList>
#include <QtGlobal>

// One colour channel of a bit-field pixel: extracts the bits of its mask, wherever they lie
// and however many there are, and scales them to 0..255 (the mask's maximum maps to 255).
class BmpChannel {
public:
    explicit BmpChannel(quint32 mask);

    bool isPresent() const { return m_mask != 0; }
    // 0 when the mask is empty.
    quint8 value(quint32 pixel) const {
        const quint32 bits = (pixel & m_mask) >> m_shift;
        if (!m_table.isEmpty())
            return m_table[bits];
        return quint8((quint64(bits) * 255 + m_max / 2) / m_max);
    }

private:
    quint32 m_mask;
    int m_shift = 0;
    quint32 m_max = 1;
    // Precomputed scaling for masks of up to 16 bits, which is nearly every file.
    QList<quint8> m_table;
};
