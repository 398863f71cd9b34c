/*
 * Writes 2500 x 1700 TIFFs with libtiff in several compressions, strip heights and tile layouts,
 * then reads each one three ways: with Qt's reader, directly with TiffParallelHandler and through
 * TBitmapCodecManager. Qt's picture, once put in display form, is what the other two are measured
 * against. A second test zeroes part of the pixel data and requires the threaded handler to refuse
 * the file. Both tests build their file from a Layout through writeTiff and keep it in one
 * temporary directory, which initTestCase checks first.
 */
#include "codecs.h"
#include "displayformat.h"
#include "imagedifference.h"
#include "tiffparallel.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <tiffio.h>

#include <vector>

namespace {
// Large enough to be decoded on several threads (one a megapixel), with edge tiles cut short.
constexpr int Width = 2500;
constexpr int Height = 1700;

struct Layout {
    quint16 compression = COMPRESSION_NONE;
    bool grey = false;
    bool tiled = false;
    // The step of writeTiff's row loop when there are strips, so it must be above zero there;
    // tiled layouts pass 0, as it is not read for them.
    quint32 rowsPerStrip = 64; // strips only
    bool predictor = false;
    QByteArray iccProfile;
};

// Smooth gradients with a little noise: compresses like a photograph.
uchar sample(int x, int y, int channel) {
    // The products wrap at 32 bits and the shift keeps the top four, so the noise runs from 0 to
    // 15 and is the same on every run.
    const quint32 noise = (quint32(x) * 2654435761u ^ quint32(y) * 40503u) >> 28;
    // The gradients pass 255 and wrap: at x 2499, y 0, channel 2 the sum is 681 + 0 + 7 = 688,
    // stored as 176.
    return uchar((x * (channel + 1) / 11 + y * (3 - channel) / 7 + int(noise)) & 0xff);
}

bool writeTiff(const QString &path, const Layout &layout) {
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    const int samples = layout.grey ? 1 : 3;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, quint32(Width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, quint32(Height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, quint16(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, quint16(samples));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Set before the predictor, a tag libtiff knows only once a codec that uses it, such as LZW or
    // Deflate, is chosen.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.predictor)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (!layout.iccProfile.isEmpty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, quint32(layout.iccProfile.size()),
                     layout.iccProfile.constData());
    // Tiles make a grid of ten by seven here; the last column holds 196 picture columns (2500 -
    // 2304) and the last row 164 picture rows (1700 - 1536).
    const int chunkWidth = layout.tiled ? 256 : Width;
    const int chunkHeight = layout.tiled ? 256 : int(layout.rowsPerStrip);
    if (layout.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, quint32(chunkWidth));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, quint32(chunkHeight));
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
    }
    bool ok = true;
    for (int y0 = 0; ok && y0 < Height; y0 += chunkHeight)
        for (int x0 = 0; ok && x0 < Width; x0 += chunkWidth) {
            // A tile is written whole, while the last strip holds only the rows that remain: at 64
            // rows a strip it starts at row 1664 and has 36.
            const int rows = layout.tiled ? chunkHeight : qMin(chunkHeight, Height - y0);
            // The zeros stay where a tile reaches past the picture, as the loops below stop at its
            // edges.
            std::vector<uchar> chunk(size_t(chunkWidth) * samples * rows, 0);
            for (int r = 0; r < rows && y0 + r < Height; ++r)
                for (int c = 0; c < chunkWidth && x0 + c < Width; ++c)
                    for (int s = 0; s < samples; ++s)
                        chunk[(size_t(r) * chunkWidth + c) * samples + s] =
                            sample(x0 + c, y0 + r, s);
            const tmsize_t size = tmsize_t(chunk.size());
            ok = (layout.tiled ? TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, 0),
                                                      chunk.data(), size)
                               : TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y0, 0),
                                                       chunk.data(), size)) >= 0;
        }
    TIFFClose(tiff);
    return ok;
}

QImage shown(QImage image) {
    prepareForDisplay(image);
    return image;
}

} // namespace
Q_DECLARE_METATYPE(Layout)

// The strips and tiles of common TIFFs are decoded on several threads; the picture shown must
// be the one Qt's own TIFF reader gives, pixel for pixel.
class tst_TiffParallel : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void thePictureIsQtReadersPicture_data() {
        QTest::addColumn<Layout>("layout");
        QTest::newRow("RGB in LZW strips with the horizontal predictor")
            << Layout{COMPRESSION_LZW, false, false, 64, true, {}};
        QTest::newRow("RGB in Deflate tiles, the last ones cut by the picture's edges")
            << Layout{COMPRESSION_ADOBE_DEFLATE, false, true, 0, true, {}};
        QTest::newRow("grey in uncompressed strips of one row")
            << Layout{COMPRESSION_NONE, true, false, 1, false, {}};
        QTest::newRow("grey in PackBits tiles")
            << Layout{COMPRESSION_PACKBITS, true, true, 0, false, {}};
        QTest::newRow("RGB in uncompressed strips of 100 rows, read in bands")
            << Layout{COMPRESSION_NONE, false, false, 100, false, {}};
        QTest::newRow("RGB in one uncompressed strip")
            << Layout{COMPRESSION_NONE, false, false, Height, false, {}};
        QTest::newRow("RGB with an Adobe RGB profile, converted for display")
            << Layout{COMPRESSION_LZW, false,
                      false,           16,
                      false,           QColorSpace(QColorSpace::AdobeRgb).iccProfile()};
    }

    void thePictureIsQtReadersPicture() {
        QFETCH(Layout, layout);
        const QString path = dir_.filePath(QStringLiteral("picture.tif"));
        QVERIFY(writeTiff(path, layout));
        QImageReader qtReader(path, "tiff");
        const QImage expected = shown(qtReader.read());
        QVERIFY2(!expected.isNull(), qPrintable(qtReader.errorString()));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        TiffParallelHandler handler;
        handler.setDevice(&file);
        QImage decoded;
        // Read directly first: the registry can turn to another reader and still give the right
        // picture, which would hide that this handler had refused the layout.
        QVERIFY2(handler.read(&decoded), "the layout was not decoded on threads");
        const QString difference = firstDifference(shown(decoded), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // The registry's picture is compared as it comes, without shown(): it must already be in
        // display form.
        const QString loaded = firstDifference(TBitmapCodecManager::LoadFromFile(path), expected);
        QVERIFY2(loaded.isEmpty(), qPrintable(loaded));
    }

    // Another reader then decides what such a file gives.
    void aDamagedStripFailsTheRead_data() {
        QTest::addColumn<int>("fromPercent");
        QTest::addColumn<int>("toPercent");
        QTest::newRow("zeros over its first strips") << 1 << 10;
        QTest::newRow("zeros over its last strips") << 85 << 95;
    }

    void aDamagedStripFailsTheRead() {
        QFETCH(int, fromPercent);
        QFETCH(int, toPercent);
        const QString path = dir_.filePath(QStringLiteral("damaged.tif"));
        QVERIFY(writeTiff(path, Layout{COMPRESSION_LZW, false, false, 64, true, {}}));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const qsizetype from = bytes.size() * fromPercent / 100;
        const qsizetype to = bytes.size() * toPercent / 100;
        // libtiff writes the directory after the pixel data: it stays whole.
        QVERIFY(qFromLittleEndian<quint32>(bytes.constData() + 4) > quint32(to));
        // The zeros are as many as the bytes they cover, so the offsets in the directory still
        // hold and only compressed pixel data is damaged.
        bytes.replace(from, to - from, QByteArray(to - from, '\0'));
        // readAll left the position at the end: the first seek makes the write cover the old
        // bytes, the last one lets the handler start at the header.
        QVERIFY(file.seek(0) && file.write(bytes) == bytes.size() && file.seek(0));

        TiffParallelHandler handler;
        handler.setDevice(&file);
        QImage decoded;
        QVERIFY(!handler.read(&decoded));
    }
};

QTEST_GUILESS_MAIN(tst_TiffParallel)
#include "tst_tiffparallel.moc"
