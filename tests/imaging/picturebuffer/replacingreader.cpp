/*
 * Implements a small test format from both ends: one function builds a file, and the plugin and
 * its handler read it. The plugin recognises a file by peeking at its header, then creates a
 * handler that consumes the header and assigns a freshly made picture. That picture comes from the
 * same function the tests can call, so a loaded image can be compared with it exactly.
 */
#include "replacingreader.h"

#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QVariant>
#include <QtEndian>

namespace {
constexpr char Magic[] = "REPLACING";
// The terminating null is left out: 9 bytes of magic, and 17 for the header with its two 4-byte
// numbers.
constexpr qsizetype MagicBytes = sizeof(Magic) - 1;
constexpr qsizetype HeaderBytes = MagicBytes + 8;

// A short or foreign header gives a default QSize, which is invalid; callers use isValid() as
// their test for the format.
QSize sizeFromHeader(const QByteArray &header) {
    if (header.size() < HeaderBytes || !header.startsWith(Magic))
        return QSize();
    const auto *numbers = reinterpret_cast<const uchar *>(header.constData() + MagicBytes);
    return QSize(int(qFromLittleEndian<quint32>(numbers)),
                 int(qFromLittleEndian<quint32>(numbers + 4)));
}

class ReplacingHandler : public QImageIOHandler {
public:
    bool canRead() const override { return sizeFromHeader(device()->peek(HeaderBytes)).isValid(); }
    bool supportsOption(ImageOption option) const override {
        return option == Size || option == ImageFormat;
    }
    QVariant option(ImageOption option) const override {
        if (option == Size)
            return sizeFromHeader(device()->peek(HeaderBytes));
        if (option == ImageFormat)
            return int(QImage::Format_RGB32);
        return {};
    }
    bool read(QImage *image) override {
        // Unlike the peeks above, this moves the device past the header.
        const QSize size = sizeFromHeader(device()->read(HeaderBytes));
        if (!size.isValid())
            return false;
        *image = ReplacingReaderPicture(size);
        return true;
    }
};
} // namespace

QImageIOPlugin::Capabilities ReplacingReaderPlugin::capabilities(QIODevice *device,
                                                                 const QByteArray &format) const {
    // Asked for by the name of Qt's PNG reader too, which it yields to for any other content.
    if (!format.isEmpty() && format != "replacing" && format != "png")
        return {};
    // With no content to look at, only the format's own name is accepted, not png.
    if (!device || !device->isReadable())
        return format == "replacing" ? CanRead : Capabilities();
    return sizeFromHeader(device->peek(HeaderBytes)).isValid() ? CanRead : Capabilities();
}

// The caller takes ownership of the handler.
QImageIOHandler *ReplacingReaderPlugin::create(QIODevice *device, const QByteArray &) const {
    auto *handler = new ReplacingHandler;
    handler->setDevice(device);
    handler->setFormat("replacing");
    return handler;
}

QByteArray ReplacingReaderFile(const QSize &size, qsizetype padding) {
    QByteArray file(Magic, MagicBytes);
    uchar numbers[8];
    qToLittleEndian<quint32>(quint32(size.width()), numbers);
    qToLittleEndian<quint32>(quint32(size.height()), numbers + 4);
    file.append(reinterpret_cast<const char *>(numbers), 8);
    file.append(padding, '\0');
    return file;
}

QImage ReplacingReaderPicture(const QSize &size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Each channel wraps at 256: the pixel at x = 300, y = 5 gets red 44, green 5 and blue 41.
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x & 0xff, y & 0xff, (x ^ y) & 0xff);
    }
    return image;
}
