#include "picturebuffer.h"

#include "largebufferpages.h"

// Faulting in a photo's buffer is a good part of its load time, and the page size decides how
// long it takes. Only for a picture that the file can plausibly fill, in a format that is shown
// as it is: Qt converts a picture it does not own by copying. The decode budget has allowed the
// picture before this is asked.
QImage pictureBuffer(const QSize &size, QImage::Format format, qint64 fileSize) {
    constexpr qint64 MostPixelBytesPerFileByte = 64;
    if (!size.isValid() || size.isEmpty() ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied))
        return {};
    const qint64 bytesPerLine = qint64(size.width()) * 4;
    const qint64 bytes = bytesPerLine * size.height();
    if (bytes < qint64(LargeBufferLeastBytes) || bytes > MostPixelBytesPerFileByte * fileSize)
        return {};
    void *data = allocateLargeBuffer(size_t(bytes));
    if (!data)
        return {};
    QImage image(static_cast<uchar *>(data), size.width(), size.height(), qsizetype(bytesPerLine),
                 format, freeLargeBuffer, data);
    if (image.isNull())
        freeLargeBuffer(data);
    return image;
}
