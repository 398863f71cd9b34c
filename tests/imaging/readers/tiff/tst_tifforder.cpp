#include "codecs.h"
#include "exceptions.h"
#include "recordingreader.h"
#include "tifffallbackhandler.h"
#include "tiffparallel.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <tiffio.h>

#include <vector>

namespace {
struct Layout {
    int bits = 8;
    int samples = 3;
    bool tiled = false;
};

// A small RGB picture as libtiff writes it: strips of 8-bit samples under LZW, or 64 x 64
// tiles of 16-bit ones; with fewer samples than RGB needs, no reader takes it.
bool writeTiff(const QString &path, const Layout &layout) {
    constexpr int Width = 100;
    constexpr int Height = 80;
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, quint32(Width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, quint32(Height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, quint16(layout.bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, quint16(layout.samples));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const int bytes = layout.bits / 8;
    const auto value = [](int x, int y, int c) { return (x * 7 + y * 3 + c * 50) * 257 % 65536; };
    bool ok = true;
    if (layout.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, quint32(64));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, quint32(64));
        for (int y0 = 0; y0 < Height; y0 += 64)
            for (int x0 = 0; x0 < Width; x0 += 64) {
                std::vector<quint16> tile(size_t(64) * 64 * layout.samples);
                for (int y = 0; y < 64; ++y)
                    for (int x = 0; x < 64; ++x)
                        for (int c = 0; c < layout.samples; ++c)
                            tile[(size_t(y) * 64 + x) * layout.samples + c] =
                                quint16(value(x0 + x, y0 + y, c));
                ok &= TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, 0), tile.data(),
                                           tmsize_t(tile.size() * 2)) >= 0;
            }
    } else {
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, quint32(16));
        std::vector<uchar> row(size_t(Width) * layout.samples * bytes);
        for (int y = 0; ok && y < Height; ++y) {
            for (int x = 0; x < Width; ++x)
                for (int c = 0; c < layout.samples; ++c)
                    row[size_t(x) * layout.samples + c] = uchar(value(x, y, c) >> 8);
            ok = TIFFWriteScanline(tiff, row.data(), quint32(y), 0) == 1;
        }
    }
    TIFFClose(tiff);
    return ok;
}

template <class Handler, class... Arguments> QImage readWith(const QString &path, Arguments... a) {
    QFile file(path);
    Handler handler(a...);
    handler.setDevice(&file);
    QImage image;
    return file.open(QIODevice::ReadOnly) && handler.read(&image) ? image : QImage();
}
} // namespace

// The .tif row's readers in their order: our threaded reader, Qt's, libtiff's RGBA reader, our
// sample reader, then Qt's readers by content. A stand-in for Qt's TIFF reader writes down when
// it is asked, and is the only Qt reader of TIFF files here.
class tst_TiffOrder : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString strips_;
    QString tiles_;
    QString unreadable_;

private slots:
    void initTestCase() {
        // Only the static plugins: the stand-in, not Qt's own TIFF plugin.
        QCoreApplication::setLibraryPaths({});
        QVERIFY(dir_.isValid());
        strips_ = dir_.filePath(QStringLiteral("strips.tif"));
        tiles_ = dir_.filePath(QStringLiteral("tiles16.tif"));
        unreadable_ = dir_.filePath(QStringLiteral("two-samples.tif"));
        QVERIFY(writeTiff(strips_, Layout{8, 3, false}));
        QVERIFY(writeTiff(tiles_, Layout{16, 3, true}));
        QVERIFY(writeTiff(unreadable_, Layout{8, 2, false}));
    }

    void init() { RecordingReader::TakeAsks(); }

    void ourThreadedReaderComesFirst() {
        RecordingReader::Claim(true);
        const QImage expected = readWith<TiffParallelHandler>(strips_);
        QVERIFY(!expected.isNull());
        QCOMPARE(TBitmapCodecManager::LoadFromFile(strips_), expected);
        QCOMPARE(RecordingReader::TakeAsks(), QStringList());
    }

    void qtsReaderComesBeforeLibtiffs() {
        RecordingReader::Claim(true);
        QVERIFY(readWith<TiffParallelHandler>(tiles_).isNull());
        QCOMPARE(TBitmapCodecManager::LoadFromFile(tiles_), RecordingReaderPicture());
        QCOMPARE(RecordingReader::TakeAsks(), QStringList{QStringLiteral("tiff")});
    }

    void libtiffsReadersComeAfterQts() {
        RecordingReader::Claim(false);
        const QImage expected =
            readWith<TiffFallbackHandler>(tiles_, TiffFallbackHandler::Paths::RgbaOnly);
        QVERIFY(!expected.isNull());
        QCOMPARE(TBitmapCodecManager::LoadFromFile(tiles_), expected);
        // Asked for its format, and by content as a reader that detects the format does.
        QCOMPARE(RecordingReader::TakeAsks(),
                 (QStringList{QStringLiteral("tiff"), QStringLiteral("by content")}));
    }

    // A file none of them reads: each step gives its reason, in the order it was tried.
    void everyStepIsTriedInItsTurn() {
        RecordingReader::Claim(false);
        QStringList readers;
        try {
            TBitmapCodecManager::LoadFromFile(unreadable_);
            QFAIL("a file no reader reads was loaded");
        } catch (const BitmapReadersFailed &failure) {
            QCOMPARE(failure.Message(),
                     QStringLiteral("Loading bitmap failed (%1)").arg(unreadable_));
            for (const ReaderFailure &step : failure.failures())
                readers.append(step.reader);
        }
        QCOMPARE(readers, (QStringList{QStringLiteral("our threaded TIFF reader"),
                                       QStringLiteral("Qt's tiff reader"),
                                       QStringLiteral("libtiff's RGBA reader"),
                                       QStringLiteral("our TIFF sample reader"),
                                       QStringLiteral("Qt's readers by content")}));
        QCOMPARE(RecordingReader::TakeAsks(),
                 (QStringList{QStringLiteral("tiff"), QStringLiteral("by content")}));
    }
};

QTEST_GUILESS_MAIN(tst_TiffOrder)
#include "tst_tifforder.moc"
