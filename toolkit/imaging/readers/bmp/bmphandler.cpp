/*
 * Connects the BMP decoder to Qt's handler interface: the signature is peeked at first, then
 * plan() and decode() hand the device to one shared decoder object and pass on its failure
 * reasons.
 */
#include "bmphandler.h"

#include "bmpheader.h"
#include "readerdescriptor.h"

#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QVariant>

bool BmpHandler::canRead() const {
    if (!canRead(device()))
        return false;
    setFormat("bmp");
    return true;
}

bool BmpHandler::canRead(QIODevice *device) {
    return device && device->isReadable() && looksLikeBmp(device->peek(18));
}

bool BmpHandler::plan(DecodePlan &plan) {
    if (!canRead(device()))
        return fail(DecodeFailure::notThisFormat(QStringLiteral("BMP")));
    DecodeFailure why;
    if (!decode_.plan(device(), plan, why))
        return fail(why);
    return true;
}

bool BmpHandler::decode(QImage &target) {
    DecodeFailure why;
    QImage decoded = decode_.decode(device(), why);
    // A null picture may come without a reason, and a general one then stands in. The target is
    // assigned only on success.
    if (decoded.isNull())
        return fail(why.isNone() ? DecodeFailure::damaged(-1, QStringLiteral("no picture")) : why);
    target = std::move(decoded);
    return true;
}

bool BmpHandler::supportsOption(ImageOption option) const {
    return option == Size;
}

QVariant BmpHandler::option(ImageOption option) const {
    if (option != Size || !device() || device()->isSequential())
        return {};
    // Reading the header moves the device, so its position is put back, which a sequential device
    // could not do.
    const qint64 start = device()->pos();
    const auto header = readBmpHeader(device());
    device()->seek(start);
    if (!header)
        return {};
    return QSize(header->width, header->height);
}

ReaderDescriptor bmpReader() {
    return describeHandler<BmpHandler>(QStringLiteral("our BMP reader"), {QStringLiteral(".bmp")});
}
