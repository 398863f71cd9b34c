#include "jp2handler.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QVariant>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Keeps each input's image small enough that the fuzzer explores parsing, not memory.
    static const bool limited = [] {
        QImageReader::setAllocationLimit(1);
        return true;
    }();
    Q_UNUSED(limited);

    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;

    Jp2Handler handler;
    handler.setDevice(&buffer);
    if (!handler.canRead())
        return 0;
    const QSize declared = handler.option(QImageIOHandler::Size).toSize();
    QImage image;
    if (handler.read(&image) && (image.isNull() || image.size() != declared))
        __builtin_trap();
    return 0;
}
