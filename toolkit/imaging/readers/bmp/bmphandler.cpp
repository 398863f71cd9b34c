#include "bmphandler.h"

#include "bmpdecoder.h"
#include "bmpheader.h"

#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QVariant>

#include <new>

bool BmpHandler::canRead() const {
    if (!canRead(device()))
        return false;
    setFormat("bmp");
    return true;
}

bool BmpHandler::canRead(QIODevice *device) {
    return device && device->isReadable() && looksLikeBmp(device->peek(18));
}

bool BmpHandler::read(QImage *image) {
    if (!image || !device())
        return false;
    try {
        QImage decoded = decodeBmp(device());
        if (decoded.isNull())
            return false;
        *image = std::move(decoded);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool BmpHandler::supportsOption(ImageOption option) const {
    return option == Size;
}

QVariant BmpHandler::option(ImageOption option) const {
    if (option != Size || !device() || device()->isSequential())
        return {};
    const qint64 start = device()->pos();
    const auto header = readBmpHeader(device());
    device()->seek(start);
    if (!header)
        return {};
    return QSize(header->width, header->height);
}
