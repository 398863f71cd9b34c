#include "bmpchannel.h"

#include <bit>

BmpChannel::BmpChannel(quint32 mask) : m_mask(mask) {
    if (mask == 0) {
        m_table = {0};
        return;
    }
    m_shift = std::countr_zero(mask);
    m_max = mask >> m_shift;
    if (m_max <= 0xFFFF) {
        m_table.resize(m_max + 1);
        for (quint32 bits = 0; bits <= m_max; ++bits)
            m_table[bits] = quint8((bits * 255 + m_max / 2) / m_max);
    }
}
