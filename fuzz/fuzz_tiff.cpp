// libFuzzer entry for the TIFF fallback reader: every input is decoded from memory.
#include "tifffallbackhandler.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Small images keep each run fast, so the fuzzer spends its time on parsing.
    static const bool limited = [] {
        QImageReader::setAllocationLimit(32);
        return true;
    }();
    Q_UNUSED(limited);

    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;
    TiffFallbackHandler handler;
    handler.setDevice(&buffer);
    QImage image;
    if (handler.canRead())
        handler.read(&image);
    return 0;
}
