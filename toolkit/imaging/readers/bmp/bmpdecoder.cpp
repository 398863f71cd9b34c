#include "bmpdecoder.h"

#include "bmpembedded.h"
#include "bmpheader.h"
#include "bmppixels.h"
#include "bmprle.h"
#include "decodebudget.h"

#include <QColorSpace>
#include <QIODevice>

#include <algorithm>
#include <optional>

namespace {

// Rows are decoded at four bytes a pixel. A picture with a grey palette is then copied to one
// byte a pixel while both exist, and copied back for display; run-length data is held whole.
bool withinBudget(const BmpHeader &header, bool greyCopy) {
    const QSize size(header.width, header.height);
    const bool rle =
        header.compression == BmpCompression::Rle8 || header.compression == BmpCompression::Rle4;
    const qint64 rleBytes = rle ? qMax<qint64>(0, header.fileSize - header.pixelOffset) : 0;
    if (greyCopy)
        return DecodeBudget::allowsPicture(
            size, QImage::Format_Grayscale8,
            DecodeBudget::saturatingAdd(DecodeBudget::pictureBytes(size, QImage::Format_RGB32),
                                        rleBytes));
    return DecodeBudget::allowsPicture(size, QImage::Format_ARGB32, rleBytes);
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
    for (int i = 0; i < header.paletteEntries; ++i, entry += header.paletteEntrySize)
        palette[i] = qRgb(entry[2], entry[1], entry[0]);
    return palette;
}

bool isGreyPalette(const QList<QRgb> &palette) {
    return std::all_of(palette.cbegin(), palette.cend(), [](QRgb colour) {
        return qRed(colour) == qGreen(colour) && qGreen(colour) == qBlue(colour);
    });
}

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

QImage decodePixels(QIODevice *device, qint64 start, const BmpHeader &header, bool *greyPalette) {
    const bool rle =
        header.compression == BmpCompression::Rle8 || header.compression == BmpCompression::Rle4;
    if (!rle && !bmpRowsFitInFile(header))
        return {};
    QList<QRgb> palette;
    if (header.bitCount <= 8) {
        auto read = readPalette(device, start, header);
        if (!read)
            return {};
        palette = std::move(*read);
        *greyPalette = isGreyPalette(palette);
    }
    if (!withinBudget(header, *greyPalette && header.profileSize == 0))
        return {};
    if (!rle)
        return decodeBmpRows(device, start, header, palette);

    if (!device->seek(start + header.pixelOffset))
        return {};
    const QByteArray data = device->read(header.fileSize - header.pixelOffset);
    return decodeBmpRle(data, header, palette);
}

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

QImage decodeBmp(QIODevice *device) {
    if (!device)
        return {};
    const qint64 start = device->pos();
    const std::optional<BmpHeader> header = readBmpHeader(device);
    if (!header)
        return {};

    QImage image;
    bool greyPalette = false;
    if (header->compression == BmpCompression::Jpeg || header->compression == BmpCompression::Png)
        image = decodeBmpEmbeddedStream(device, start, *header);
    else
        image = decodePixels(device, start, *header, &greyPalette);
    if (image.isNull())
        return {};

    // A grey image tagged with a colour profile stays in colour, where the profile applies.
    if (header->profileSize > 0)
        applyEmbeddedProfile(device, start, *header, image);
    else if (greyPalette && image.format() == QImage::Format_RGB32)
        image = toGrayscale(image);
    return image;
}
