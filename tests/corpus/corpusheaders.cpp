/*
 * Reads the width and height a BMP, TGA or TIFF file declares, without decoding pixels. BMP and
 * TGA fields sit at fixed offsets in the first bytes; libtiff finds the TIFF tags. An invalid
 * QSize means no size could be read.
 */
#include "corpusheaders.h"

#include <QFile>
#include <QtEndian>

#include <tiffio.h>

namespace {
QByteArray head(const QString &path, qint64 bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

// Does no bounds check, so callers first compare the size of what head() returned, which is short
// or empty for a short or unopenable file.
template <class T> T littleEndianAt(const QByteArray &bytes, qsizetype offset) {
    return qFromLittleEndian<T>(bytes.constData() + offset);
}
} // namespace

QSize declaredBmpSize(const QString &path) {
    // The 32-bit height at offset 22 ends at byte 25, hence 26 bytes.
    const QByteArray bytes = head(path, 26);
    if (bytes.size() < 26 || !bytes.startsWith("BM"))
        return QSize();
    // OS/2 1.x headers (12 bytes) hold 16-bit dimensions; every later header 32-bit ones,
    // with a negative height for top-down rows.
    if (littleEndianAt<quint32>(bytes, 14) == 12)
        return QSize(littleEndianAt<quint16>(bytes, 18), littleEndianAt<quint16>(bytes, 20));
    return QSize(littleEndianAt<qint32>(bytes, 18), qAbs(littleEndianAt<qint32>(bytes, 22)));
}

QSize declaredTgaSize(const QString &path) {
    const QByteArray bytes = head(path, 18);
    if (bytes.size() < 18)
        return QSize();
    return QSize(littleEndianAt<quint16>(bytes, 12), littleEndianAt<quint16>(bytes, 14));
}

QSize declaredTiffSize(const QString &path) {
    // These handlers are global to libtiff: its messages stay off after this call too.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff)
        return QSize();
    uint32_t width = 0;
    uint32_t height = 0;
    const bool known = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                       TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1;
    TIFFClose(tiff);
    return known ? QSize(int(width), int(height)) : QSize();
}
