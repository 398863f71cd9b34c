/*
 * Reads one sample of a decoded row as a double, with a small function for each kind of storage. A
 * caller picks the function once by depth and format, and its pixel loops then call only the
 * pointer. A double holds a 32-bit integer, signed or not, without loss. The row's length is not
 * checked, so the caller must keep the index inside it.
 */
#include "tiffsamplefetch.h"

#include "tifflayout.h"

#include <QFloat16>

#include <cstring>

namespace {

// Copied with memcpy because the address of a sample need not be aligned for T.
template <typename T> T load(const uchar *row, quint64 index) {
    T value;
    std::memcpy(&value, row + index * sizeof(T), sizeof(T));
    return value;
}

// The depth is fixed here; the unused parameter keeps the signature that the packed readers need.
double fetchU8(const uchar *row, quint64 index, int) {
    return row[index];
}
double fetchS8(const uchar *row, quint64 index, int) {
    return qint8(row[index]);
}
double fetchU16(const uchar *row, quint64 index, int) {
    return load<quint16>(row, index);
}
double fetchS16(const uchar *row, quint64 index, int) {
    return load<qint16>(row, index);
}
double fetchF16(const uchar *row, quint64 index, int) {
    return float(load<qfloat16>(row, index));
}
double fetchU32(const uchar *row, quint64 index, int) {
    return load<quint32>(row, index);
}
double fetchS32(const uchar *row, quint64 index, int) {
    return load<qint32>(row, index);
}
double fetchF32(const uchar *row, quint64 index, int) {
    return load<float>(row, index);
}
double fetchF64(const uchar *row, quint64 index, int) {
    return load<double>(row, index);
}

quint32 unsigned24(const uchar *row, quint64 index) {
    const uchar *p = row + index * 3;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16;
#else
    return quint32(p[0]) << 16 | quint32(p[1]) << 8 | quint32(p[2]);
#endif
}
double fetchU24(const uchar *row, quint64 index, int) {
    return unsigned24(row, index);
}
double fetchS24(const uchar *row, quint64 index, int) {
    const quint32 value = unsigned24(row, index);
    // 0xFFFFFE has the sign bit set: 16777214 - 16777216 = -2.
    return value & 0x800000u ? double(value) - double(1u << 24) : double(value);
}

quint32 unsignedPacked(const uchar *row, quint64 index, int bits) {
    // Touch only the bytes that hold the sample: at most 5 for 32 bits at an odd bit offset.
    const quint64 firstBit = index * quint64(bits);
    const uchar *p = row + firstBit / 8;
    // Sample 1 of a 12-bit row starts at bit 12: byte 1, skip 4, two bytes gathered, drop 0. The
    // mask then clears the 4 bits of sample 0 above it.
    const int skip = int(firstBit % 8);
    const int bytes = (skip + bits + 7) / 8;
    quint64 gathered = 0;
    for (int i = 0; i < bytes; ++i)
        gathered = gathered << 8 | p[i];
    const int drop = bytes * 8 - skip - bits;
    return quint32((gathered >> drop) & ((quint64(1) << bits) - 1));
}
double fetchPackedU(const uchar *row, quint64 index, int bits) {
    return unsignedPacked(row, index, bits);
}
double fetchPackedS(const uchar *row, quint64 index, int bits) {
    const quint32 value = unsignedPacked(row, index, bits);
    // With 4 bits, 14 has the sign bit 8 set and becomes 14 - 16 = -2.
    const quint64 sign = quint64(1) << (bits - 1);
    return value & sign ? double(value) - double(sign * 2) : double(value);
}

} // namespace

TiffSampleFetch tiffSampleFetch(int bitsPerSample, quint16 sampleFormat) {
    if (sampleFormat == SAMPLEFORMAT_IEEEFP) {
        switch (bitsPerSample) {
        case 16:
            return fetchF16;
        case 32:
            return fetchF32;
        case 64:
            return fetchF64;
        default:
            return nullptr;
        }
    }
    const bool isSigned = sampleFormat == SAMPLEFORMAT_INT;
    if (!isSigned && sampleFormat != SAMPLEFORMAT_UINT)
        return nullptr;
    switch (bitsPerSample) {
    case 8:
        return isSigned ? fetchS8 : fetchU8;
    case 16:
        return isSigned ? fetchS16 : fetchU16;
    case 24:
        return isSigned ? fetchS24 : fetchU24;
    case 32:
        return isSigned ? fetchS32 : fetchU32;
    default:
        // Depths with a case above never reach the packed readers, whose high-byte-first order
        // would misread host-order samples on a little-endian machine.
        if (bitsPerSample < 1 || bitsPerSample > 32)
            return nullptr;
        return isSigned ? fetchPackedS : fetchPackedU;
    }
}
