#include "windowicon.h"

#include <QImage>
#include <QPixmap>
#include <QResource>

#include <cstring>

#ifdef IMAGEVIEWER_DESKTOP_FILE_NAME
QIcon windowIcon() {
    // Written at build time (data/iconpixels.cpp): each icon's width and height, then its
    // premultiplied ARGB32 pixels. Stored uncompressed, so the data is the program's own bytes.
    const QResource resource(QStringLiteral(":/icons/window-icon.pixels"));
    const QByteArray bytes = resource.uncompressedData();
    constexpr quint32 LargestSide = 1024;
    QIcon icon;
    qsizetype at = 0;
    while (bytes.size() - at >= qsizetype(2 * sizeof(quint32))) {
        quint32 size[2];
        std::memcpy(size, bytes.constData() + at, sizeof size);
        at += sizeof size;
        if (size[0] == 0 || size[1] == 0 || size[0] > LargestSide || size[1] > LargestSide)
            break;
        const int width = int(size[0]);
        const int height = int(size[1]);
        const qsizetype pixelBytes = qsizetype(width) * height * 4;
        if (bytes.size() - at < pixelBytes)
            break;
        QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            break;
        std::memcpy(image.bits(), bytes.constData() + at, size_t(pixelBytes));
        at += pixelBytes;
        icon.addPixmap(QPixmap::fromImage(std::move(image)));
    }
    return icon;
}
#endif
