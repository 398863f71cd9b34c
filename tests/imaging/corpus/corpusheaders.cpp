/*
 * Reads picture sizes straight from file headers. The BMP and TGA readers fetch a fixed number of
 * leading bytes through head and pick the fields at their offsets, while the TIFF reader lets
 * libtiff find the two tags.
 */
#include "corpusheaders.h"

#include <QFile>
#include <QtEndian>

#include <tiffio.h>

#include <array>
#include <optional>

namespace {
// The first Size bytes of the file, or nothing when it is shorter.
template <qsizetype Size> std::optional<std::array<uchar, Size>> head(const QString &path) {
    std::array<uchar, Size> bytes;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) ||
        file.read(reinterpret_cast<char *>(bytes.data()), Size) != Size)
        return std::nullopt;
    return bytes;
}
} // namespace

QSize declaredBmpSize(const QString &path) {
    // 26 bytes reach just past the 32-bit height at offset 22.
    const auto bytes = head<26>(path);
    if (!bytes || (*bytes)[0] != 'B' || (*bytes)[1] != 'M')
        return QSize();
    const uchar *b = bytes->data();
    // OS/2 1.x headers (12 bytes) hold 16-bit dimensions; every later header 32-bit ones,
    // with a negative height for top-down rows.
    if (qFromLittleEndian<quint32>(b + 14) == 12)
        return QSize(qFromLittleEndian<quint16>(b + 18), qFromLittleEndian<quint16>(b + 20));
    // A stored height of -64 gives 64.
    return QSize(qFromLittleEndian<qint32>(b + 18), qAbs(qFromLittleEndian<qint32>(b + 22)));
}

QSize declaredTgaSize(const QString &path) {
    const auto bytes = head<18>(path);
    if (!bytes)
        return QSize();
    return QSize(qFromLittleEndian<quint16>(bytes->data() + 12),
                 qFromLittleEndian<quint16>(bytes->data() + 14));
}

QSize declaredTiffSize(const QString &path) {
    // These handlers are process-wide and are not restored, so libtiff's default messages stay off
    // after this call.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff)
        return QSize();
    uint32_t width = 0;
    uint32_t height = 0;
    // Both tags must be present; otherwise the zeros above would pass for a size.
    const bool known = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
                       TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1;
    TIFFClose(tiff);
    return known ? QSize(int(width), int(height)) : QSize();
}
