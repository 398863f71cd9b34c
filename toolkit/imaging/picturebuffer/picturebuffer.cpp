#include "picturebuffer.h"

#include <cstdlib>
#include <sys/mman.h>

// The kernel maps a buffer on huge pages in a few dozen faults instead of tens of thousands,
// which is a good part of a photo's load time. Only for a picture that the file can plausibly
// fill, in a format that is shown as it is: Qt converts a picture it does not own by copying.
// The decode budget has allowed the picture before this is asked.
QImage pictureBuffer(const QSize &size, QImage::Format format, qint64 fileSize) {
    constexpr qsizetype HugePage = 2 << 20;
    constexpr qint64 MostPixelBytesPerFileByte = 64;
    if (!size.isValid() || size.isEmpty() ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied))
        return {};
    const qint64 bytesPerLine = qint64(size.width()) * 4;
    const qint64 bytes = bytesPerLine * size.height();
    if (bytes < 4 * HugePage || bytes > MostPixelBytesPerFileByte * fileSize)
        return {};
    void *data = nullptr;
    if (::posix_memalign(&data, HugePage, size_t(bytes)) != 0)
        return {};
    ::madvise(data, size_t(bytes), MADV_HUGEPAGE);
    QImage image(
        static_cast<uchar *>(data), size.width(), size.height(), qsizetype(bytesPerLine), format,
        [](void *block) { std::free(block); }, data);
    if (image.isNull())
        std::free(data);
    return image;
}
