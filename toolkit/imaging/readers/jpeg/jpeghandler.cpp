#include "jpeghandler.h"

#include "decodebudget.h"

#include <QIODevice>
#include <QVariant>

bool JpegHandler::canRead() const {
    if (!canRead(device()))
        return false;
    setFormat("jpeg");
    return true;
}

bool JpegHandler::canRead(QIODevice *device) {
    return device && device->peek(3) == QByteArrayLiteral("\xFF\xD8\xFF");
}

qint64 JpegHandler::libjpegWorkingBytes(QIODevice *device) {
    if (!device || device->isSequential())
        return 0;
    const qint64 start = device->pos();
    qint64 bytes = 0;
    if (device->seek(0) && canRead(device))
        if (const std::optional<JpegDecoder> jpeg = JpegDecoder::open(device->readAll()))
            bytes = jpeg->workingBytes();
    device->seek(start);
    return bytes;
}

const JpegDecoder *JpegHandler::decoder() const {
    if (!opened_) {
        opened_ = true;
        // The whole file is read once, header and pixels: each decoder thread reads its own
        // way through the same bytes. It is held for the whole decode, so it counts against
        // the budget before it is read.
        QIODevice *d = device();
        if (d && canRead(d) && (d->isSequential() || DecodeBudget::allows(d->size() - d->pos())))
            decoder_ = JpegDecoder::open(d->readAll());
    }
    return decoder_ ? &*decoder_ : nullptr;
}

bool JpegHandler::read(QImage *image) {
    const JpegDecoder *jpeg = decoder();
    if (!image || !jpeg || !jpeg->supported())
        return false;
    const int decoders = decoders_ > 0 ? decoders_ : jpeg->defaultDecoders();
    return jpeg->decode(*image, decoders);
}

bool JpegHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat;
}

QVariant JpegHandler::option(ImageOption option) const {
    const JpegDecoder *jpeg = decoder();
    if (!jpeg || !jpeg->supported())
        return QVariant();
    if (option == Size)
        return jpeg->size();
    if (option == ImageFormat)
        return QImage::Format_RGB32;
    return QVariant();
}
