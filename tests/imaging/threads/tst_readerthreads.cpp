/*
 * Decodes large pictures with threads free to start and again where they cannot, and demands the
 * same picture. initTestCase() writes the fixtures to a temporary folder, and the data function
 * wraps each way of decoding in a Decode closure. The case calls the closure in this process for
 * the expected picture, then in a child for each thread limit. The fixtures have to stay large: a
 * picture too small to be shared out would pass without a thread being asked for.
 */
#include "codecs.h"
#include "displayformat.h"
#include "exceptions.h"
#include "jp2fixture.h"
#include "jp2handler.h"
#include "jpegfixture.h"
#include "jpeghandler.h"
#include "pnghandler.h"
#include "threadlimit.h"
#include "tiffparallel.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <tiffio.h>

#include <functional>
#include <unistd.h>
#include <vector>

namespace {
// Large enough for several bands, strips on several threads, and OpenJPEG's threads.
constexpr int Width = 2400;
constexpr int Height = 1600;

// A gradient that differs by channel, plus noise of 0 to 15 from the top four bits of a hash,
// wrapped to a byte. At (11, 7) channel 0 has 1 + 3 plus the noise, so 4 to 19. Rows and channels
// differ, so a band put in the wrong place changes the picture.
uchar sample(int x, int y, int channel) {
    const quint32 noise = (quint32(x) * 2654435761u ^ quint32(y) * 40503u) >> 28;
    return uchar((x * (channel + 1) / 11 + y * (3 - channel) / 7 + int(noise)) & 0xff);
}

QImage photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(sample(x, y, 0), sample(x, y, 1), sample(x, y, 2));
    }
    return image;
}

QByteArray pngFile() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // An empty array stands for a failed encoder; initTestCase() checks for it.
    return QImageWriter(&buffer, "png").write(photo(Width, Height)) ? bytes : QByteArray();
}

QByteArray jpegFile() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    return writer.write(photo(Width, Height)) ? bytes : QByteArray();
}

// RGB in LZW strips of 16 rows: our threaded TIFF reader's layout.
bool writeTiff(const QString &path) {
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, quint32(Width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, quint32(Height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, quint16(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, quint16(3));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // 1600 rows at 16 a strip make 100 strips to share out among the threads.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, quint32(16));
    std::vector<uchar> row(size_t(Width) * 3);
    bool ok = true;
    // The first row that fails ends the loop, but TIFFClose() still runs, so the handle is given
    // back either way.
    for (int y = 0; ok && y < Height; ++y) {
        for (int x = 0; x < Width; ++x)
            for (int c = 0; c < 3; ++c)
                row[size_t(x) * 3 + c] = sample(x, y, c);
        ok = TIFFWriteScanline(tiff, row.data(), quint32(y), 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

// Lossless RGB, large enough that its planes are made into the picture on several threads.
QByteArray jp2File() {
    FixtureImage image;
    image.width = 760;
    image.height = 400;
    image.colourSpace = OPJ_CLRSPC_SRGB;
    for (int c = 0; c < 3; ++c) {
        FixtureComponent component;
        // c is captured by value: the sampler is called by encodeFixture(), after this loop
        // variable is gone.
        component.sample = [c](int x, int y) { return int(sample(x, y, c)); };
        image.components.append(component);
    }
    return encodeFixture(image);
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Drives one handler directly, without the registry, so that no other reader can step in when it
// fails. The buffer is declared before the handler and so outlives it. A failed read gives a null
// picture.
template <class Handler> QImage readWith(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    Handler handler;
    handler.setDevice(&buffer);
    QImage image;
    return handler.read(&image) ? image : QImage();
}

// Turns the load's exception into a null picture, so that the closures report failure in one way.
QImage loaded(const QString &path) {
    try {
        return TBitmapCodecManager::LoadFromFile(path);
    } catch (const EBitmapLoadingFailed &) {
        return QImage();
    }
}

// Takes its own copy, because prepareForDisplay() changes the picture it is given. The closures
// call this several times on one captured picture, which has to stay as it was.
QImage shown(QImage image) {
    prepareForDisplay(image);
    return image;
}

using Decode = std::function<QImage()>;
} // namespace
Q_DECLARE_METATYPE(Decode)

// Each reader that decodes on threads of its own, the registry's load and the display
// conversion, run in a child process whose threads cannot start (or only two can): every one
// still gives, with the work its threads would have done left to the caller, the picture it
// gives with threads. One that waits for a thread that never came would never end.
class tst_ReaderThreads : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // The child runs as a user of its own: it must be able to read the files.
        QVERIFY(QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
        QVERIFY(writeTiff(dir_.filePath(QStringLiteral("strips.tif"))));
        const QByteArray jpeg = jpegFile();
        const QByteArray jp2 = jp2File();
        const QByteArray png = pngFile();
        JpegFixture restarts;
        restarts.width = Width;
        restarts.height = Height;
        restarts.restartRows = 1;
        const QByteArray restartJpeg = EncodeJpeg(restarts);
        // Stops the run here if an encoder failed, instead of letting the cases report a decoding
        // failure for a fixture that was empty.
        QVERIFY(!jpeg.isEmpty() && !jp2.isEmpty() && !png.isEmpty() && !restartJpeg.isEmpty());
        for (const auto &[name, bytes] :
             {std::pair{"photo.jpg", jpeg}, std::pair{"planes.jp2", jp2},
              std::pair{"photo.png", png}, std::pair{"restarts.jpg", restartJpeg}}) {
            QFile file(dir_.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        // Reading is opened to other users for the fixtures too. The folder is listed afresh so
        // that strips.tif, which writeTiff() made outside the loop above, is included.
        for (const QString &name : QDir(dir_.path()).entryList(QDir::Files))
            QVERIFY(QFile::setPermissions(dir_.filePath(name),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    }

    void everyDecodeEndsWithThePictureItGivesWithThreads_data() {
        QTest::addColumn<Decode>("decode");
        const QString jpeg = dir_.filePath(QStringLiteral("photo.jpg"));
        const QString tiff = dir_.filePath(QStringLiteral("strips.tif"));
        const QString jp2 = dir_.filePath(QStringLiteral("planes.jp2"));
        // The handler cases capture the bytes, so their child opens no file; the registry cases
        // capture the path and open it in the child.
        const QByteArray jpegBytes = readFile(jpeg);
        const QByteArray tiffBytes = readFile(tiff);
        const QByteArray jp2Bytes = readFile(jp2);
        const QString png = dir_.filePath(QStringLiteral("photo.png"));
        const QByteArray pngBytes = readFile(png);
        QTest::newRow("our JPEG reader in bands")
            << Decode([jpegBytes] { return readWith<JpegHandler>(jpegBytes); });
        const QByteArray restartBytes = readFile(dir_.filePath(QStringLiteral("restarts.jpg")));
        QTest::newRow("our JPEG reader in bands from restart markers")
            << Decode([restartBytes] { return readWith<JpegHandler>(restartBytes); });
        QTest::newRow("our TIFF reader in strips")
            << Decode([tiffBytes] { return readWith<TiffParallelHandler>(tiffBytes); });
        QTest::newRow("our JPEG 2000 reader")
            << Decode([jp2Bytes] { return readWith<Jp2Handler>(jp2Bytes); });
        QTest::newRow("our PNG reader, the rows behind the inflate")
            << Decode([pngBytes] { return readWith<PngHandler>(pngBytes); });
        QTest::newRow("the registry's load of the JPEG") << Decode([jpeg] { return loaded(jpeg); });
        QTest::newRow("the registry's load of the PNG") << Decode([png] { return loaded(png); });
        QTest::newRow("the registry's load of the TIFF") << Decode([tiff] { return loaded(tiff); });
        QTest::newRow("the registry's load of the JPEG 2000")
            << Decode([jp2] { return loaded(jp2); });
        const QImage large = photo(Width, Height);
        QImage adobe = large;
        // Only labels the pixels as Adobe RGB; their values stay, and the conversion is left to
        // the display step under test. The assignment above shares the data, but setting the
        // colour space detaches, so large keeps its own.
        adobe.setColorSpace(QColorSpace::AdobeRgb);
        QTest::newRow("the display form of a picture in Adobe RGB")
            << Decode([adobe] { return shown(adobe); });
        const QImage grey = large.convertToFormat(QImage::Format_Grayscale8);
        QTest::newRow("the display form of a grey picture")
            << Decode([grey] { return shown(grey); });
        QImage straight = large.convertToFormat(QImage::Format_ARGB32);
        straight.fill(qRgba(200, 100, 50, 128));
        QTest::newRow("the display form of straight alpha")
            << Decode([straight] { return shown(straight); });
    }

    void everyDecodeEndsWithThePictureItGivesWithThreads() {
        QFETCH(Decode, decode);
        // Decoded once here without a limit. The null check matters: otherwise a reader that fails
        // both with and without threads would look like agreement.
        const QImage expected = decode();
        QVERIFY(!expected.isNull());
        for (const int spare : {0, 2}) {
            const int result = runWithThreadLimit(spare, [&] {
                // A wait that never ends fails the case instead of the whole run.
                ::alarm(120);
                const QImage image = decode();
                // The result tells the outcomes apart: 0 for the same picture, 2 for none, 3 for a
                // different one. Other values, such as those of a child ended by the alarm, are
                // reported below as "did not end".
                return image.isNull() ? 2 : image == expected ? 0 : 3;
            });
            QVERIFY2(result == 0, qPrintable(QStringLiteral("%1 spare threads: %2")
                                                 .arg(spare)
                                                 .arg(result == 2   ? "no picture"
                                                      : result == 3 ? "another picture"
                                                                    : "did not end")));
        }
    }
};

// No case makes a widget, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(tst_ReaderThreads)
#include "tst_readerthreads.moc"
