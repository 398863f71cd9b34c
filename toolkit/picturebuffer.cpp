#include "picturebuffer.h"

#include "decodebudget.h"

#include <cstdlib>
#include <sys/mman.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// A large picture is decoded into a buffer on transparent huge pages: the kernel then maps it
// in a few hundred faults instead of tens of thousands, which is a good part of a photo's
// load time. Only for a picture that the file can plausibly fill and that the decode budget
// allows: anything else is left to the reader, which refuses or allocates lazily.
QImage pictureBuffer(const QSize &size, QImage::Format format, qint64 fileSize) {
    constexpr qsizetype HugePage = 2 << 20;
    constexpr qint64 MostPixelBytesPerFileByte = 64;
    // Only a format that is shown as it is: Qt converts a picture it does not own by copying.
    if (!size.isValid() || size.isEmpty() ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied))
        return QImage();
    const qint64 depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 bytesPerLine = ((qint64(size.width()) * depth + 31) / 32) * 4;
    const qint64 bytes = bytesPerLine * size.height();
    if (bytes < 4 * HugePage || bytes > MostPixelBytesPerFileByte * fileSize ||
        !DecodeBudget::AllowsPicture(size, format))
        return QImage();
    void *data = nullptr;
    if (::posix_memalign(&data, HugePage, size_t(bytes)) != 0)
        return QImage();
    ::madvise(data, size_t(bytes), MADV_HUGEPAGE);
    return QImage(
        static_cast<uchar *>(data), size.width(), size.height(), qsizetype(bytesPerLine), format,
        [](void *p) { std::free(p); }, data);
}

Prefault::Prefault(uchar *data, qsizetype bytes)
    : thread_([data, bytes] { ::madvise(data, size_t(bytes), MADV_POPULATE_WRITE); }) {}

Prefault::~Prefault() {
    thread_.join();
}
