#include "bmpembedded.h"

#include "decodebudget.h"

#include <QBuffer>
#include <QIODevice>
#include <QImageReader>

namespace {

QImage toNaturalFormat(const QImage &image) {
    if (image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_ARGB32);
    if (image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Grayscale16)
        return image.convertToFormat(QImage::Format_Grayscale8);
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

QImage decodeBmpEmbeddedStream(QIODevice *device, qint64 start, const BmpHeader &header) {
    const qint64 available = header.fileSize - header.pixelOffset;
    // The declared size is only a hint; trust it when it fits in the file.
    const qint64 length =
        header.imageSize > 0 && header.imageSize <= available ? header.imageSize : available;
    if (!device->seek(start + header.pixelOffset))
        return {};
    QByteArray stream = device->read(length);
    if (stream.size() != length)
        return {};

    QBuffer buffer(&stream);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, header.compression == BmpCompression::Jpeg ? "jpeg" : "png");
    reader.setAutoDetectImageFormat(false);
    // The stream and the reader's picture are held while the picture is copied to its natural
    // format, which is then copied again for display.
    const QImage::Format decoded = DecodeBudget::announcedFormat(reader);
    const bool grey = decoded == QImage::Format_Grayscale8 || decoded == QImage::Format_Grayscale16;
    const qint64 working = DecodeBudget::saturatingAdd(
        stream.size(), DecodeBudget::pictureBytes(reader.size(), decoded));
    if (!DecodeBudget::allowsPicture(
            reader.size(), grey ? QImage::Format_Grayscale8 : QImage::Format_ARGB32, working))
        return {};
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return {};
    return toNaturalFormat(image);
}
