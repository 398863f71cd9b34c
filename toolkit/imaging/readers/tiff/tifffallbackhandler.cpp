#include "tifffallbackhandler.h"

#include "tifflayout.h"
#include "tifflimits.h"
#include "tiffrgbadecoder.h"
#include "tiffsampledecoder.h"
#include "tiffstream.h"

#include <QColorSpace>
#include <QIODevice>
#include <QImage>

namespace {

// QColorSpace here takes RGB profiles only, and complains on stderr about anything else, so
// look at the header first: size, 'acsp' signature, 'RGB ' data.
QColorSpace embeddedColourSpace(TIFF *tiff) {
    quint32 size = 0;
    const void *data = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &data) || !data || size < 132)
        return {};
    const QByteArray profile(static_cast<const char *>(data), qsizetype(size));
    const auto bigEndian32 = [&profile](int at) {
        return quint32(uchar(profile[at])) << 24 | quint32(uchar(profile[at + 1])) << 16 |
               quint32(uchar(profile[at + 2])) << 8 | quint32(uchar(profile[at + 3]));
    };
    if (bigEndian32(0) != size || profile.mid(36, 4) != "acsp" || profile.mid(16, 4) != "RGB ")
        return {};
    return QColorSpace::fromIccProfile(profile);
}

} // namespace

bool TiffFallbackHandler::canRead() const {
    if (!canRead(device()))
        return false;
    setFormat("tiff");
    return true;
}

bool TiffFallbackHandler::canRead(QIODevice *device) {
    if (!device || !device->isReadable())
        return false;
    const QByteArray head = device->peek(4);
    return head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4) ||
           head == QByteArray("II+\0", 4) || head == QByteArray("MM\0+", 4);
}

bool TiffFallbackHandler::read(QImage *image) {
    if (!image || !canRead(device()))
        return false;
    const qint64 fileSize = device()->size() - device()->pos();
    const qint64 bufferBudget = tiffBufferBudget(fileSize);
    TiffStream stream;
    if (!stream.open(device(), bufferBudget))
        return false;
    TIFF *tiff = stream.handle();
    const std::optional<TiffLayout> layout = readTiffLayout(tiff);
    if (!layout || !tiffImageSizeAcceptable(*layout, fileSize))
        return false;

    std::optional<QImage> decoded;
    if (canDecodeTiffRgba(tiff, *layout))
        decoded = decodeTiffRgba(tiff, *layout);
    // libtiff's RGBA reader gives up on files that the sample reader still reads, such as raw
    // tiles whose byte count is not exactly the tile's size: the file is undecodable only when
    // both have failed.
    if ((!decoded || decoded->isNull()) && canDecodeTiffSamples(*layout))
        decoded = decodeTiffSamples(tiff, *layout, bufferBudget);
    if (!decoded || decoded->isNull())
        return false;

    if (decoded->format() != QImage::Format_Grayscale8) {
        const QColorSpace colourSpace = embeddedColourSpace(tiff);
        if (colourSpace.isValid())
            decoded->setColorSpace(colourSpace);
    }
    *image = std::move(*decoded);
    return true;
}
