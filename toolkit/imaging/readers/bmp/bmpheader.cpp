/*
 * Parses the file and info headers of a BMP into a BmpHeader, refusing contradictions along the
 * way. The info header's size selects a dialect, which decides field widths, the meaning of
 * compression codes and where colour masks lie. Short headers are padded with zeros to one fixed
 * length, so later field reads need no bounds checks. The palette's position depends on the masks,
 * and the pixels' position can depend on the palette, so the steps run in that order.
 */
#include "bmpheader.h"

#include <QByteArray>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace {

constexpr int fileHeaderSize = 14;
constexpr quint32 os2v1HeaderSize = 12;
constexpr quint32 largestKnownHeaderSize = 124;
constexpr quint32 embeddedProfileTag = 0x4D424544; // "MBED" as stored little-endian

enum class Dialect { Os2v1, Os2v2, Windows };

quint16 u16(const char *p) {
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const char *p) {
    return qFromLittleEndian<quint32>(p);
}
qint32 i32(const char *p) {
    return qFromLittleEndian<qint32>(p);
}

// 12: OS/2 1.x; 16..64: OS/2 2.x, which may stop after any field; 40, 52, 56, 108, 124:
// Windows. Larger unknown ones are read as far as the Windows fields go.
bool isKnownInfoHeaderSize(quint32 size) {
    return size == os2v1HeaderSize || (size >= 16 && size <= 64) || size == 108 ||
           size >= largestKnownHeaderSize;
}

// Expects a size that isKnownInfoHeaderSize accepted. Up to 64 bytes, everything except 12, 40, 52
// and 56 is taken as OS/2 2.x, so 64 is OS/2 while 108 is Windows.
Dialect dialectFor(quint32 headerSize) {
    if (headerSize == os2v1HeaderSize)
        return Dialect::Os2v1;
    if (headerSize <= 64 && headerSize != 40 && headerSize != 52 && headerSize != 56)
        return Dialect::Os2v2;
    return Dialect::Windows;
}

// A short read gives the same empty array as a failed seek, so callers need only test for
// emptiness.
QByteArray readAt(QIODevice *device, qint64 start, qint64 offset, qint64 length) {
    if (!device->seek(start + offset))
        return {};
    QByteArray bytes = device->read(length);
    if (bytes.size() != length)
        return {};
    return bytes;
}

// maskCount receives the number of masks the code calls for: 3 for code 3, 4 for code 6 and 0
// otherwise.
std::optional<BmpCompression> compressionFor(quint32 value, Dialect dialect, int *maskCount) {
    *maskCount = 0;
    switch (value) {
    case 0:
        return BmpCompression::Rgb;
    case 1:
        return BmpCompression::Rle8;
    case 2:
        return BmpCompression::Rle4;
    case 3:
        // OS/2 uses 3 for Huffman 1D, which we do not read.
        if (dialect != Dialect::Windows)
            return std::nullopt;
        *maskCount = 3;
        return BmpCompression::BitFields;
    case 4:
        // OS/2 uses 4 for RLE24, which we do not read.
        if (dialect != Dialect::Windows)
            return std::nullopt;
        return BmpCompression::Jpeg;
    case 5:
        if (dialect != Dialect::Windows)
            return std::nullopt;
        return BmpCompression::Png;
    case 6:
        if (dialect != Dialect::Windows)
            return std::nullopt;
        *maskCount = 4;
        return BmpCompression::BitFields;
    default:
        return std::nullopt;
    }
}

bool bitCountFits(int bitCount, BmpCompression compression) {
    switch (compression) {
    case BmpCompression::Rgb:
        return bitCount == 1 || bitCount == 2 || bitCount == 4 || bitCount == 8 || bitCount == 16 ||
               bitCount == 24 || bitCount == 32;
    case BmpCompression::Rle8:
        return bitCount == 8;
    case BmpCompression::Rle4:
        return bitCount == 4;
    case BmpCompression::BitFields:
        return bitCount == 16 || bitCount == 24 || bitCount == 32;
    // The embedded stream has its own depth, so the BMP's value is not checked.
    case BmpCompression::Jpeg:
    case BmpCompression::Png:
        return true;
    }
    return false;
}

void setDefaultMasks(BmpHeader &header) {
    if (header.bitCount == 16) {
        header.redMask = 0x7C00;
        header.greenMask = 0x03E0;
        header.blueMask = 0x001F;
    } else {
        header.redMask = 0xFF0000;
        header.greenMask = 0x00FF00;
        header.blueMask = 0x0000FF;
    }
    header.alphaMask = 0;
}

} // namespace

bool looksLikeBmp(const QByteArray &start) {
    if (start.size() < fileHeaderSize + 4 || !start.startsWith("BM"))
        return false;
    return isKnownInfoHeaderSize(u32(start.constData() + fileHeaderSize));
}

std::optional<BmpHeader> readBmpHeader(QIODevice *device) {
    if (!device || !device->isReadable())
        return std::nullopt;
    const qint64 start = device->pos();
    BmpHeader header;
    // Measured from the starting position, so a BMP that begins further into a device keeps
    // offsets relative to its own start.
    header.fileSize = device->size() - start;

    const QByteArray prefix = readAt(device, start, 0, fileHeaderSize + 4);
    if (!looksLikeBmp(prefix))
        return std::nullopt;
    const quint32 offBits = u32(prefix.constData() + 10);
    const quint32 headerSize = u32(prefix.constData() + fileHeaderSize);
    // headerSize is widened first because 14 plus a value near 2^32 would wrap in 32 bits.
    if (fileHeaderSize + qint64(headerSize) > header.fileSize)
        return std::nullopt;

    // Short OS/2 2.x headers simply end early: the fields they leave out read as zero.
    QByteArray info =
        readAt(device, start, fileHeaderSize, std::min(headerSize, largestKnownHeaderSize));
    if (info.isEmpty())
        return std::nullopt;
    // Every fixed offset read below, up to the four bytes at h + 116, now lies inside the array.
    info.resize(largestKnownHeaderSize, '\0');
    const char *h = info.constData();
    const Dialect dialect = dialectFor(headerSize);

    int planes = 0;
    quint32 compressionValue = 0;
    quint32 colorsUsed = 0;
    if (dialect == Dialect::Os2v1) {
        header.width = u16(h + 4);
        header.height = u16(h + 6);
        planes = u16(h + 8);
        header.bitCount = u16(h + 10);
    } else {
        header.width = i32(h + 4);
        const qint32 height = i32(h + 8);
        // A negative height marks top-down rows. The minimum is refused because its negation does
        // not fit in 32 bits.
        if (height == std::numeric_limits<qint32>::min())
            return std::nullopt;
        header.topDown = height < 0;
        header.height = height < 0 ? -height : height;
        planes = u16(h + 12);
        header.bitCount = u16(h + 14);
        compressionValue = u32(h + 16);
        header.imageSize = u32(h + 20);
        colorsUsed = u32(h + 32);
    }
    if (header.width <= 0 || header.height <= 0 || planes != 1)
        return std::nullopt;

    int maskCount = 0;
    const auto compression = compressionFor(compressionValue, dialect, &maskCount);
    if (!compression || !bitCountFits(header.bitCount, *compression))
        return std::nullopt;
    header.compression = *compression;

    // Windows headers of 52 bytes and more hold the masks; after a 40-byte one they follow it.
    const int masksInHeader = dialect != Dialect::Windows ? 0
                              : headerSize >= 56          ? 4
                              : headerSize >= 52          ? 3
                                                          : 0;
    // A 40-byte header with code 3 has three masks behind it, and a 52-byte one with code 6 has
    // only the alpha mask there; from 56 bytes on nothing follows.
    const int masksAfterHeader = std::max(0, maskCount - masksInHeader);
    quint32 masks[4] = {};
    for (int i = 0; i < std::min(masksInHeader, 4); ++i)
        masks[i] = u32(h + 40 + 4 * i);
    if (masksAfterHeader > 0) {
        const QByteArray after =
            readAt(device, start, fileHeaderSize + qint64(headerSize), 4 * masksAfterHeader);
        if (after.isEmpty())
            return std::nullopt;
        for (int i = 0; i < masksAfterHeader; ++i)
            masks[masksInHeader + i] = u32(after.constData() + 4 * i);
    }
    if (header.compression == BmpCompression::BitFields) {
        header.redMask = masks[0];
        header.greenMask = masks[1];
        header.blueMask = masks[2];
        // A Windows header of 56 bytes or more supplies an alpha mask even with code 3, which by
        // itself names only three.
        header.alphaMask = maskCount == 4 || masksInHeader == 4 ? masks[3] : 0;
    } else {
        setDefaultMasks(header);
    }

    // With a 40-byte header and three trailing masks this is 14 + 40 + 12 = 66.
    header.paletteOffset = fileHeaderSize + qint64(headerSize) + 4 * masksAfterHeader;
    header.paletteEntrySize = dialect == Dialect::Os2v1 ? 3 : 4;
    const qint64 maxEntries = header.bitCount <= 8 ? qint64(1) << header.bitCount : 0;
    const qint64 declared = colorsUsed != 0 ? qint64(colorsUsed) : maxEntries;
    qint64 stored = declared;
    // The gap before the pixels limits the palette: at 8 bits, a palette at 54 and pixels at 118
    // leave (118 - 54) / 4 = 16 entries, so pixel bytes are not taken for colours.
    if (offBits >= header.paletteOffset && offBits < header.fileSize) {
        header.pixelOffset = offBits;
        stored = (offBits - header.paletteOffset) / header.paletteEntrySize;
    } else {
        // A missing or impossible data offset: the data follows the palette.
        header.pixelOffset = header.paletteOffset + declared * header.paletteEntrySize;
    }
    // Also catches a huge colour count that pushed the computed offset past the end.
    if (header.pixelOffset >= header.fileSize)
        return std::nullopt;
    // maxEntries is 0 above 8 bits, so a colour table in a direct-colour file is stepped over but
    // not loaded.
    header.paletteEntries = int(std::min({declared, stored, maxEntries}));

    if (dialect == Dialect::Windows && headerSize >= largestKnownHeaderSize &&
        u32(h + 56) == embeddedProfileTag) {
        const qint64 offset = fileHeaderSize + qint64(u32(h + 112));
        const qint64 size = u32(h + 116);
        // The 64-bit sum of two 32-bit values cannot overflow. A profile reaching past the file is
        // ignored without refusing the picture.
        if (size > 0 && offset + size <= header.fileSize) {
            header.profileOffset = offset;
            header.profileSize = size;
        }
    }
    return header;
}
