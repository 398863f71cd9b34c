/*
 * Makes a synthetic picture and writes it in the formats the benches load. PhotoLikeImage builds
 * the pixels from smooth row and column terms plus noise, and the writers take any QImage and
 * return false on failure. TGA is written byte by byte, TIFF goes through libtiff, other formats
 * through Qt's writer, and JPEG 2000 through an external encoder fed with a temporary PPM.
 */
#include "fixtures.h"

#include "childprocess.h"

#include <QFile>
#include <QImageWriter>

#include <tiffio.h>

#include <cmath>
#include <vector>

QImage PhotoLikeImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // A size of zero or a failed allocation gives a null image, which is returned before any
    // division by the size.
    if (image.isNull())
        return image;
    // Separable smooth terms per channel, so each pixel costs a few additions.
    std::vector<int> columns(size_t(width) * 3), rows(size_t(height) * 3);
    // The columns hold offsets around zero and the rows the base level; a pixel is the sum of its
    // row term, its column term and noise.
    for (int x = 0; x < width; ++x) {
        const double t = double(x) / width;
        columns[size_t(x) * 3 + 0] = int(60 * std::sin(6.0 * t) + 40 * t);
        columns[size_t(x) * 3 + 1] = int(50 * std::cos(4.5 * t + 1.0));
        columns[size_t(x) * 3 + 2] = int(70 * std::sin(3.0 * t + 2.0));
    }
    for (int y = 0; y < height; ++y) {
        const double t = double(y) / height;
        rows[size_t(y) * 3 + 0] = int(120 + 40 * std::cos(5.0 * t));
        rows[size_t(y) * 3 + 1] = int(110 + 60 * std::sin(7.0 * t + 0.5));
        rows[size_t(y) * 3 + 2] = int(100 + 30 * std::cos(2.5 * t + 1.5));
    }
    // A fixed seed makes the same picture on each run. It must not be zero, because the shifts and
    // XORs would then yield zero for ever.
    quint32 state = 0x9e3779b9u;
    const auto noise = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Gives -10 to 10.
        return int(state % 21) - 10;
    };
    // Needed because the blue terms can add up to about 0 before the noise takes off as much as 5,
    // and qRgb keeps only the low byte, so a negative value would turn bright.
    const auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const int *row = &rows[size_t(y) * 3];
        for (int x = 0; x < width; ++x) {
            const int *column = &columns[size_t(x) * 3];
            // Red and green share one grain; blue draws its own at half strength, so a pixel uses
            // two noise values.
            const int grain = noise();
            line[x] = qRgb(clamp(row[0] + column[0] + grain), clamp(row[1] + column[1] + grain),
                           clamp(row[2] + column[2] + noise() / 2));
        }
    }
    return image;
}

bool WriteTga(const QImage &image, const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const int w = image.width(), h = image.height();
    unsigned char header[18] = {};
    header[2] = 2; // uncompressed true colour
    // Sizes are 16-bit, low byte first: a width of 6000 is 0x1770, stored as 0x70, 0x17. Neither
    // side may exceed 65535.
    header[12] = char(w & 0xff);
    header[13] = char(w >> 8);
    header[14] = char(h & 0xff);
    header[15] = char(h >> 8);
    header[16] = 24;
    header[17] = 0; // bottom-left origin, no alpha bits
    if (file.write(reinterpret_cast<const char *>(header), sizeof header) != sizeof header)
        return false;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QByteArray line(qsizetype(w) * 3, Qt::Uninitialized);
    // The last row goes first, to match the bottom-left origin in the header; the bytes of a pixel
    // are in the order blue, green, red.
    for (int y = h - 1; y >= 0; --y) {
        const auto *source = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            line[x * 3 + 0] = char(qBlue(source[x]));
            line[x * 3 + 1] = char(qGreen(source[x]));
            line[x * 3 + 2] = char(qRed(source[x]));
        }
        if (file.write(line) != line.size())
            return false;
    }
    // No extension area, no developer area, then the signature.
    const QByteArray footer = QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
    // QFile buffers its writes, so a full disk may show only at the flush.
    return file.write(footer) == footer.size() && file.flush();
}

bool WriteWithQt(const QImage &image, const QString &path, const char *format, int quality) {
    QImageWriter writer(path, format);
    if (quality >= 0)
        writer.setQuality(quality);
    return writer.write(image);
}

// Sets error only on failure; the pointer must not be null.
bool WriteJp2(const QImage &image, const QString &path, QString *error) {
    const QString ppm = path + QStringLiteral(".source.ppm");
    if (!WriteWithQt(image, ppm, "ppm")) {
        *error = QStringLiteral("cannot write %1").arg(ppm);
        return false;
    }
    const ProcessResult run =
        RunProcess({QStringLiteral("opj_compress"), QStringLiteral("-i"), ppm, QStringLiteral("-o"),
                    path, QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-threads"),
                    QStringLiteral("ALL_CPUS")},
                   ChildOutput::Discard);
    // Removed before the result is checked, so a failed run leaves no PPM behind either.
    QFile::remove(ppm);
    if (!run.started || run.exitCode != 0) {
        *error = run.started ? QStringLiteral("opj_compress failed (status %1)").arg(run.exitCode)
                             : QStringLiteral("opj_compress not found (libopenjp2-tools)");
        return false;
    }
    return true;
}

bool WriteTiff(const QImage &image, const QString &path, int compression) {
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // At 6000 pixels a row takes 18000 bytes, which gives 3 rows per strip. A row longer than 64
    // KiB still gets a strip of its own.
    const quint32 rowsPerStrip = quint32(qMax(1, 65536 / int(rgb.bytesPerLine())));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, quint32(rgb.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, quint32(rgb.height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // The predictor tag belongs to the LZW and Deflate codecs, so libtiff knows it only once the
    // compression has been set.
    if (compression != COMPRESSION_NONE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    bool ok = true;
    // Rows go in from the top in order, as libtiff cannot write compressed scanlines at random.
    for (int y = 0; ok && y < rgb.height(); ++y)
        ok = TIFFWriteScanline(tiff, const_cast<uchar *>(rgb.constScanLine(y)), quint32(y)) == 1;
    // Closing writes out what is pending and frees the handle, so it is done after a failed row
    // too.
    TIFFClose(tiff);
    return ok;
}
