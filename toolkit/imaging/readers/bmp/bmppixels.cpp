/*
 * Reads uncompressed BMP rows one at a time into an image of four bytes a pixel. A size check
 * comes first, so a header declaring more rows than the file has is refused before the image is
 * allocated. Each row then goes through the palette for depths up to 8 bits, or through BmpChannel
 * objects otherwise, and a last pass settles whether a declared alpha channel is really used.
 */
#include "bmppixels.h"

#include "bmpchannel.h"

#include <QIODevice>

namespace {

qint64 rowBytes(const BmpHeader &header) {
    return (qint64(header.width) * header.bitCount + 7) / 8;
}

// Rows are padded to 32 bits: five 24-bit pixels take 15 bytes, stored in (120 + 31) / 32 * 4 =
// 16.
qint64 rowStride(const BmpHeader &header) {
    return (qint64(header.width) * header.bitCount + 31) / 32 * 4;
}

void unpackIndexedRow(const uchar *src, const BmpHeader &header, const QList<QRgb> &palette,
                      QRgb *dst) {
    const int bits = header.bitCount;
    if (bits == 8) {
        for (int x = 0; x < header.width; ++x)
            dst[x] = palette[src[x]];
        return;
    }
    const int indexMask = (1 << bits) - 1;
    for (int x = 0; x < header.width; ++x) {
        const qint64 bitPos = qint64(x) * bits;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 gives shift 4 and x = 1
        // gives shift 0.
        const int shift = 8 - bits - int(bitPos & 7);
        dst[x] = palette[(src[bitPos >> 3] >> shift) & indexMask];
    }
}

quint32 pixelAt(const uchar *src, int x, int bitCount) {
    switch (bitCount) {
    case 16:
        return src[2 * x] | (quint32(src[2 * x + 1]) << 8);
    case 24:
        return src[3 * x] | (quint32(src[3 * x + 1]) << 8) | (quint32(src[3 * x + 2]) << 16);
    default:
        return src[4 * x] | (quint32(src[4 * x + 1]) << 8) | (quint32(src[4 * x + 2]) << 16) |
               (quint32(src[4 * x + 3]) << 24);
    }
}

// Turns an ARGB32 image whose alpha turned out to be unused into RGB32: all-zero alpha is
// the "unused byte" of writers that declare a mask they never fill, so it counts as opaque.
void dropUnusedAlpha(QImage &image) {
    if (image.format() != QImage::Format_ARGB32)
        return;
    bool anyVisible = false;
    bool allOpaque = true;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(line[x]);
            anyVisible = anyVisible || a != 0;
            allOpaque = allOpaque && a == 255;
        }
    }
    if (anyVisible && !allOpaque)
        return;
    if (!anyVisible) {
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] |= 0xFF000000u;
        }
    }
    // RGB32 expects 255 in the alpha byte, which now holds for every pixel, so the data is
    // relabelled, not converted.
    image.reinterpretAsFormat(QImage::Format_RGB32);
}

} // namespace

bool bmpRowsFitInFile(const BmpHeader &header) {
    const qint64 available = header.fileSize - header.pixelOffset;
    const qint64 stride = rowStride(header);
    const qint64 last = rowBytes(header);
    if (available < last)
        return false;
    // Dividing avoids the overflow that height times stride could cause. For 3 rows of 15 bytes at
    // stride 16, 47 bytes suffice: 2 <= (47 - 15) / 16.
    return qint64(header.height - 1) <= (available - last) / stride;
}

QImage decodeBmpRows(QIODevice *device, qint64 start, const BmpHeader &header,
                     const QList<QRgb> &palette) {
    if (!bmpRowsFitInFile(header) || !device->seek(start + header.pixelOffset))
        return {};
    const bool indexed = header.bitCount <= 8;
    // With exactly 2^bitCount entries, no index taken from a row can exceed the palette.
    if (indexed && palette.size() != (1 << header.bitCount))
        return {};
    const bool withAlpha = !indexed && header.alphaMask != 0;
    QImage image(header.width, header.height,
                 withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};

    const BmpChannel red(header.redMask);
    const BmpChannel green(header.greenMask);
    const BmpChannel blue(header.blueMask);
    const BmpChannel alpha(header.alphaMask);
    const qint64 stride = rowStride(header);
    const qint64 needed = rowBytes(header);
    QByteArray row(stride, '\0');
    // row is not shared, so row.data() below does not reallocate and this pointer stays valid.
    const uchar *src = reinterpret_cast<const uchar *>(row.constData());

    for (int fileRow = 0; fileRow < header.height; ++fileRow) {
        // A read shorter than the stride is accepted if the pixels themselves arrived, as with a
        // last row lacking its padding.
        if (device->read(row.data(), stride) < needed)
            return {};
        const int y = header.topDown ? fileRow : header.height - 1 - fileRow;
        auto *dst = reinterpret_cast<QRgb *>(image.scanLine(y));
        if (indexed) {
            unpackIndexedRow(src, header, palette, dst);
            continue;
        }
        for (int x = 0; x < header.width; ++x) {
            const quint32 pixel = pixelAt(src, x, header.bitCount);
            const int a = withAlpha ? alpha.value(pixel) : 255;
            dst[x] = qRgba(red.value(pixel), green.value(pixel), blue.value(pixel), a);
        }
    }
    if (withAlpha)
        dropUnusedAlpha(image);
    return image;
}
