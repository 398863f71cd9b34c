#include "bmpfallbackhandler.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Keeps each input's image small enough that the fuzzer explores parsing, not memory.
    static const bool limited = [] {
        QImageReader::setAllocationLimit(64);
        return true;
    }();
    Q_UNUSED(limited);

    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;

    BmpFallbackHandler handler;
    handler.setDevice(&buffer);
    handler.canRead();
    handler.option(QImageIOHandler::Size);
    QImage image;
    if (handler.read(&image)) {
        if (image.isNull() || image.format() == QImage::Format_Indexed8)
            __builtin_trap();
    }
    return 0;
}
