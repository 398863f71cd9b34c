// The limit tests' helper, on the test's side of the X server:
//   threadlimithelper pictures FOLDER     the pictures the test opens: a 24-megapixel JPEG, a
//                                         48-megapixel TIFF, a 12-megapixel picture as PPM for
//                                         opj_compress to make a JPEG 2000 of, and a grey PNG
//   threadlimithelper hostile FOLDER      small files that declare far more than they hold: a
//                                         progressive JPEG of 30000 x 30000, a JPEG 2000
//                                         codestream of as much, an ICNS holding a 16-bit PNG
//   threadlimithelper pixel WINDOW X Y    the colour at (X, Y) of the window, as "R G B"
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QScreen>
#include <QtEndian>

#include <cstdio>

namespace {
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QImage filled(int width, int height, QRgb colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

bool makePictures(const QString &folder) {
    QImageWriter jpeg(folder + QStringLiteral("/a-24mp.jpg"), "jpeg");
    jpeg.setQuality(95);
    QImageWriter tiff(folder + QStringLiteral("/b-48mp.tif"), "tiff");
    tiff.setCompression(1); // LZW: a small file of a large picture
    QImage grey(2400, 1600, QImage::Format_Grayscale8);
    grey.fill(90);
    return jpeg.write(filled(6000, 4000, qRgb(200, 60, 30))) &&
           tiff.write(filled(8000, 6000, qRgb(30, 160, 60))) &&
           filled(4000, 3000, qRgb(40, 60, 200)).save(folder + QStringLiteral("/c-12mp.ppm")) &&
           grey.save(folder + QStringLiteral("/grey.png"), "PNG");
}

void put16(QByteArray &bytes, quint16 value) {
    bytes.append(char(value >> 8)).append(char(value));
}
void put32(QByteArray &bytes, quint32 value) {
    put16(bytes, quint16(value >> 16));
    put16(bytes, quint16(value));
}

QByteArray progressiveJpeg(quint16 side) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!buffer.open(QIODevice::WriteOnly) || !writer.write(filled(16, 16, qRgb(1, 2, 3))))
        return {};
    const qsizetype frame = bytes.indexOf("\xFF\xC2");
    if (frame < 0)
        return {};
    qToBigEndian(side, bytes.data() + frame + 5);
    qToBigEndian(side, bytes.data() + frame + 7);
    return bytes;
}

// A codestream whose SIZ marker declares side x side of one 8-bit component.
QByteArray hugeCodestream(quint32 side) {
    QByteArray j2k("\xFF\x4F\xFF\x51", 4);
    put16(j2k, 41);
    put16(j2k, 0);
    for (quint32 value : {side, side, 0u, 0u, side, side, 0u, 0u})
        put32(j2k, value);
    put16(j2k, 1);
    j2k.append("\x07\x01\x01", 3);
    j2k.append("\xFF\x52\x00\x0C\x00\x00\x00\x01\x00\x05\x04\x04\x00\x01", 14); // COD
    j2k.append("\xFF\x5C\x00\x13\x40", 5);                                      // QCD
    j2k.append(16, '\x40');
    j2k.append("\xFF\x90\x00\x0A\x00\x00\x00\x00\x00\x00\x00\x01\xFF\x93", 14); // SOT, SOD
    j2k.append(16, '\x00');
    return j2k.append("\xFF\xD9", 2);
}

// An ICNS of one element: a 16-bit RGBA PNG, which Qt's reader decodes at eight bytes a pixel
// and which its ICNS reader does not size.
QByteArray deepIcns(int side) {
    QImage picture(side, side, QImage::Format_RGBA64);
    picture.fill(Qt::transparent);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG"))
        return {};
    QByteArray icns("icns", 4);
    put32(icns, quint32(16 + png.size()));
    icns.append("ic10", 4);
    put32(icns, quint32(8 + png.size()));
    return icns + png;
}

bool makeHostile(const QString &folder) {
    const QByteArray jpeg = progressiveJpeg(30000);
    const QByteArray icns = deepIcns(4000);
    return !jpeg.isEmpty() && !icns.isEmpty() &&
           writeFile(folder + QStringLiteral("/d-progressive.jpg"), jpeg) &&
           writeFile(folder + QStringLiteral("/e-huge.jp2"), hugeCodestream(30000)) &&
           writeFile(folder + QStringLiteral("/f-deep.icns"), icns);
}
} // namespace

int main(int argc, char **argv) {
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if ((mode == "pictures" || mode == "hostile") && argc == 3) {
        QGuiApplication application(argc, argv);
        const QString folder = QString::fromLocal8Bit(argv[2]);
        return (mode == "pictures" ? makePictures(folder) : makeHostile(folder)) ? 0 : 1;
    }
    if (mode == "pixel" && argc == 5) {
        QGuiApplication application(argc, argv);
        const QImage pixel =
            application.primaryScreen()
                ->grabWindow(WId(QByteArray(argv[2]).toULongLong()), QByteArray(argv[3]).toInt(),
                             QByteArray(argv[4]).toInt(), 1, 1)
                .toImage();
        if (pixel.isNull())
            return 1;
        const QRgb rgb = pixel.pixel(0, 0);
        std::printf("%d %d %d\n", qRed(rgb), qGreen(rgb), qBlue(rgb));
        return 0;
    }
    std::fprintf(stderr, "usage: threadlimithelper pictures|hostile FOLDER | pixel WINDOW X Y\n");
    return 2;
}
