#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QVariant>

#include <cstddef>
#include <cstdint>

// One fuzz input through one of our image handlers, read from memory: asked whether it can
// read, for its declared size, then to read, whatever it answered. A successful read must give
// a picture for display: not null, never indexed, and of the declared size where the handler
// promises that its declared size is final. allocationLimitMb keeps each input's picture
// small, so that the fuzzer explores the parser rather than memory.
template <class Handler>
int FuzzImageHandler(const uint8_t *data, size_t size, int allocationLimitMb,
                     bool declaredSizeIsFinal = false) {
    static const bool limited = [allocationLimitMb] {
        QImageReader::setAllocationLimit(allocationLimitMb);
        return true;
    }();
    Q_UNUSED(limited);

    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;
    Handler handler;
    handler.setDevice(&buffer);
    handler.canRead();
    buffer.seek(0);
    QSize declared;
    if (declaredSizeIsFinal && handler.supportsOption(QImageIOHandler::Size))
        declared = handler.option(QImageIOHandler::Size).toSize();
    buffer.seek(0);
    QImage image;
    if (handler.read(&image)) {
        if (image.isNull() || image.format() == QImage::Format_Indexed8 ||
            (declared.isValid() && image.size() != declared))
            __builtin_trap();
    }
    return 0;
}
