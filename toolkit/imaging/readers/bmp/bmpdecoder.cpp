/*
 * Turns a BMP stream into a QImage in two passes that share the start position, header, palette
 * and grey flag kept in BmpDecode. Planning parses and checks the headers, loads the palette and
 * reports the size, format and extra memory. Decoding picks one of three routes by compression: an
 * embedded JPEG or PNG, uncompressed rows, or run-length data. The result then gets its colour
 * profile or is shrunk to one byte a pixel. Planning must have succeeded first, as decoding uses
 * what it stored.
 */
#include "bmpdecoder.h"

#include "bmpembedded.h"
#include "bmppixels.h"
#include "bmprle.h"
#include "decodebudget.h"

#include <QColorSpace>
#include <QIODevice>

#include <algorithm>

namespace {

bool isRunLength(const BmpHeader &header) {
    return header.compression == BmpCompression::Rle8 || header.compression == BmpCompression::Rle4;
}

bool isEmbedded(const BmpHeader &header) {
    return header.compression == BmpCompression::Jpeg || header.compression == BmpCompression::Png;
}

// Always 2^bitCount entries: those the file leaves out are opaque black, so any index in
// the pixel data is harmless.
std::optional<QList<QRgb>> readPalette(QIODevice *device, qint64 start, const BmpHeader &header) {
    QList<QRgb> palette(1 << header.bitCount, qRgb(0, 0, 0));
    if (header.paletteEntries == 0)
        return palette;
    const qint64 length = qint64(header.paletteEntries) * header.paletteEntrySize;
    if (!device->seek(start + header.paletteOffset))
        return std::nullopt;
    const QByteArray bytes = device->read(length);
    if (bytes.size() != length)
        return std::nullopt;
    const auto *entry = reinterpret_cast<const uchar *>(bytes.constData());
    // readBmpHeader caps paletteEntries at 2^bitCount, so the index stays inside the list. Entries
    // are stored blue, green, red; a fourth byte, where there is one, is skipped and not taken as
    // alpha.
    for (int i = 0; i < header.paletteEntries; ++i, entry += header.paletteEntrySize)
        palette[i] = qRgb(entry[2], entry[1], entry[0]);
    return palette;
}

// The black entries that pad a short palette count as grey and do not change the answer; one
// coloured entry does, even if no pixel uses it.
bool isGreyPalette(const QList<QRgb> &palette) {
    return std::all_of(palette.cbegin(), palette.cend(), [](QRgb colour) {
        return qRed(colour) == qGreen(colour) && qGreen(colour) == qBlue(colour);
    });
}

// Takes the red channel alone, since red, green and blue are equal in every entry of a grey
// palette. When the smaller image cannot be allocated, the colour one is returned, so the picture
// is not lost.
QImage toGrayscale(const QImage &opaqueGrey) {
    QImage grey(opaqueGrey.size(), QImage::Format_Grayscale8);
    if (grey.isNull())
        return opaqueGrey;
    for (int y = 0; y < grey.height(); ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(opaqueGrey.constScanLine(y));
        uchar *dst = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            dst[x] = uchar(qRed(src[x]));
    }
    return grey;
}

// The profile is optional: a failed seek, a short read or an unparsable profile leaves the image
// untagged, not refused.
void applyEmbeddedProfile(QIODevice *device, qint64 start, const BmpHeader &header, QImage &image) {
    if (header.profileSize == 0 || !device->seek(start + header.profileOffset))
        return;
    const QByteArray icc = device->read(header.profileSize);
    if (icc.size() != header.profileSize)
        return;
    const QColorSpace colorSpace = QColorSpace::fromIccProfile(icc);
    if (colorSpace.isValid())
        image.setColorSpace(colorSpace);
}

} // namespace

bool BmpDecode::plan(QIODevice *device, DecodePlan &plan, DecodeFailure &why) {
    start_ = device->pos();
    header_ = readBmpHeader(device);
    if (!header_) {
        why = DecodeFailure::damaged(-1, QStringLiteral("headers that contradict each other"));
        return false;
    }
    const BmpHeader &header = *header_;
    if (isEmbedded(header))
        return planBmpEmbeddedStream(device, start_, header, plan, why);
    const bool rle = isRunLength(header);
    // Run-length rows have no fixed size in the file, so only uncompressed ones can be measured
    // against it.
    if (!rle && !bmpRowsFitInFile(header)) {
        why = DecodeFailure::damaged(
            header.fileSize,
            QStringLiteral("%1 rows declared, more than the file holds").arg(header.height));
        return false;
    }
    if (header.bitCount <= 8) {
        std::optional<QList<QRgb>> palette = readPalette(device, start_, header);
        if (!palette) {
            why = DecodeFailure::damaged(header.paletteOffset,
                                         QStringLiteral("the palette ends early"));
            return false;
        }
        palette_ = std::move(*palette);
    }
    // Rows are decoded at four bytes a pixel. A picture with a grey palette is then copied to
    // one byte a pixel while both exist, and copied back for display; run-length data is held
    // whole.
    greyCopy_ = header.bitCount <= 8 && isGreyPalette(palette_) && header.profileSize == 0;
    plan.size = QSize(header.width, header.height);
    // ARGB32 also covers an RGB32 result, since both take four bytes a pixel.
    plan.format = greyCopy_ ? QImage::Format_Grayscale8 : QImage::Format_ARGB32;
    plan.workingBytes = greyCopy_ ? DecodeBudget::pictureBytes(plan.size, QImage::Format_RGB32) : 0;
    plan.fileBytes = rle ? qMax<qint64>(0, header.fileSize - header.pixelOffset) : 0;
    return true;
}

QImage BmpDecode::decode(QIODevice *device, DecodeFailure &why) {
    // Without a planned header the reason stays empty, and BmpHandler::decode supplies a general
    // one.
    if (!header_)
        return {};
    const BmpHeader &header = *header_;
    QImage image;
    if (isEmbedded(header)) {
        image = decodeBmpEmbeddedStream(device, start_, header, why);
    } else if (!isRunLength(header)) {
        image = decodeBmpRows(device, start_, header, palette_);
        if (image.isNull())
            why = DecodeFailure::damaged(header.pixelOffset,
                                         QStringLiteral("the pixel rows cannot be read"));
    } else if (device->seek(start_ + header.pixelOffset)) {
        const QByteArray data = device->read(header.fileSize - header.pixelOffset);
        image = decodeBmpRle(data, header, palette_);
        if (image.isNull())
            why = DecodeFailure::noMemory(QStringLiteral("the picture"));
    }
    if (image.isNull())
        return {};

    // A grey image tagged with a colour profile stays in colour, where the profile applies.
    if (header.profileSize > 0)
        applyEmbeddedProfile(device, start_, header, image);
    else if (greyCopy_ && image.format() == QImage::Format_RGB32)
        image = toGrayscale(image);
    // A run-length picture with unpainted pixels is still ARGB32 here, grey palette or not,
    // because Grayscale8 has no alpha.
    return image;
}
