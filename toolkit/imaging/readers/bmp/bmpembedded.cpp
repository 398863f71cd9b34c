/*
 * Hands the JPEG or PNG data inside a BMP to Qt's image readers without copying it out first.
 * Planning and decoding each wrap the same stretch of the file in a DeviceSlice and build their
 * own QImageReader over it, so neither depends on state from the other. Planning asks only for
 * size and format; decoding reads the picture and brings it to one of three formats.
 */
#include "bmpembedded.h"

#include "decodebudget.h"
#include "displayformat.h"

#include <QIODevice>
#include <QImageReader>

namespace {

// A stretch of another device, read in place.
class DeviceSlice : public QIODevice {
public:
    // The slice borrows the device, which must outlive it. It is opened here because reading from
    // a closed QIODevice fails.
    DeviceSlice(QIODevice *device, qint64 start, qint64 length)
        : device_(device), start_(start), length_(length) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return length_; }

protected:
    qint64 readData(char *data, qint64 maxSize) override {
        const qint64 count = qMin(maxSize, length_ - pos());
        if (count <= 0)
            return 0;
        // Seeking before each read maps slice position 0 to start_ and does not rely on where an
        // earlier user left the shared device.
        if (!device_->seek(start_ + pos()))
            return -1;
        return device_->read(data, count);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice *device_;
    qint64 start_;
    qint64 length_;
};

// With 1000 bytes in the file and pixels at 54, 946 are available: a declared 900 is used, while 0
// or 2000 gives 946.
qint64 streamLength(const BmpHeader &header) {
    const qint64 available = header.fileSize - header.pixelOffset;
    // The declared size is only a hint; trust it when it fits in the file.
    return header.imageSize > 0 && header.imageSize <= available ? header.imageSize : available;
}

const char *streamFormat(const BmpHeader &header) {
    return header.compression == BmpCompression::Jpeg ? "jpeg" : "png";
}

bool isGrey(QImage::Format format) {
    return format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
}

QImage toNaturalFormat(const QImage &image) {
    if (image.hasAlphaChannel())
        return convertedInBands(image, QImage::Format_ARGB32);
    if (isGrey(image.format()))
        return convertedInBands(image, QImage::Format_Grayscale8);
    return convertedInBands(image, QImage::Format_RGB32);
}

} // namespace

bool planBmpEmbeddedStream(QIODevice *device, qint64 start, const BmpHeader &header,
                           DecodePlan &plan, DecodeFailure &why) {
    // Declared before the reader, the slice is destroyed after it, so the reader's pointer stays
    // valid throughout.
    DeviceSlice stream(device, start + header.pixelOffset, streamLength(header));
    QImageReader reader(&stream, streamFormat(header));
    // With detection off, only the format named by the header is tried.
    reader.setAutoDetectImageFormat(false);
    if (!reader.canRead()) {
        why = DecodeFailure::damaged(header.pixelOffset,
                                     QStringLiteral("no %1 stream in place of the pixels")
                                         .arg(QString::fromLatin1(streamFormat(header))));
        return false;
    }
    // Qt's picture is held while it is converted to the natural format, then that one is
    // brought into the display form.
    const QImage::Format decoded = DecodeBudget::declaredFormat(reader);
    plan.size = reader.size();
    plan.format = isGrey(decoded) ? QImage::Format_Grayscale8 : QImage::Format_ARGB32;
    // A format the reader cannot tell is counted as ARGB32, four bytes a pixel.
    plan.workingBytes = DecodeBudget::pictureBytes(
        reader.size(), decoded == QImage::Format_Invalid ? QImage::Format_ARGB32 : decoded);
    return true;
}

QImage decodeBmpEmbeddedStream(QIODevice *device, qint64 start, const BmpHeader &header,
                               DecodeFailure &why) {
    DeviceSlice stream(device, start + header.pixelOffset, streamLength(header));
    QImageReader reader(&stream, streamFormat(header));
    reader.setAutoDetectImageFormat(false);
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        why = DecodeFailure::library(
            QStringLiteral("Qt's %1 reader").arg(QString::fromLatin1(streamFormat(header))),
            reader.errorString());
        return {};
    }
    return toNaturalFormat(image);
}
