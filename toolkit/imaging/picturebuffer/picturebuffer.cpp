#include "picturebuffer.h"

#include "decodebudget.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <system_error>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// A large picture is decoded into a buffer on transparent huge pages: the kernel then maps it
// in a few hundred faults instead of tens of thousands, which is a good part of a photo's
// load time. Only for a picture that the file can plausibly fill and that the decode budget
// allows: anything else is left to the reader, which refuses or allocates lazily.
PictureBuffer pictureBuffer(const QSize &size, QImage::Format format, qint64 fileSize) {
    constexpr qsizetype HugePage = 2 << 20;
    constexpr qint64 MostPixelBytesPerFileByte = 64;
    // Only a format that is shown as it is: Qt converts a picture it does not own by copying.
    if (!size.isValid() || size.isEmpty() ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied))
        return {};
    const qint64 depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 bytesPerLine = ((qint64(size.width()) * depth + 31) / 32) * 4;
    const qint64 bytes = bytesPerLine * size.height();
    if (bytes < 4 * HugePage || bytes > MostPixelBytesPerFileByte * fileSize ||
        !DecodeBudget::allowsPicture(size, format))
        return {};
    void *data = nullptr;
    if (::posix_memalign(&data, HugePage, size_t(bytes)) != 0)
        return {};
    ::madvise(data, size_t(bytes), MADV_HUGEPAGE);
    PictureBuffer buffer;
    std::shared_ptr<uchar> *hold = nullptr;
    try {
        // A shared_ptr that cannot allocate its count frees the block itself.
        buffer.pixels =
            std::shared_ptr<uchar>(static_cast<uchar *>(data), [](uchar *p) { std::free(p); });
        // The image's own hold on the block, dropped when the last copy of the image goes.
        hold = new std::shared_ptr<uchar>(buffer.pixels);
    } catch (const std::bad_alloc &) {
        // The reader then allocates, or refuses, by itself.
        return {};
    }
    buffer.image = QImage(
        hold->get(), size.width(), size.height(), qsizetype(bytesPerLine), format,
        [](void *h) { delete static_cast<std::shared_ptr<uchar> *>(h); }, hold);
    if (buffer.image.isNull()) {
        delete hold;
        return {};
    }
    return buffer;
}

Prefault::Prefault(std::shared_ptr<uchar> pixels, qsizetype bytes) {
    try {
        thread_ = std::thread([pixels = std::move(pixels), bytes] {
            ::madvise(pixels.get(), size_t(bytes), MADV_POPULATE_WRITE);
        });
    } catch (const std::system_error &) {
        // No thread to spare: the decoder maps the pages as it writes them.
    }
}

Prefault::~Prefault() {
    if (thread_.joinable())
        thread_.join();
}
