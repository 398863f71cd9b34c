#include "allocationlimitscope.h"
#include "codecs.h"
#include "declaredsize.h"
#include "exceptions.h"
#include "filebytes.h"
#include "smallpictures.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <tiffio.h>

#include <vector>

namespace {
constexpr qint64 Mb = 1024 * 1024;

QByteArray jpegFile() {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(20, 140, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return bytes;
}

// An RGB picture with two samples a pixel, in a strip libtiff writes: no reader takes it.
QByteArray twoSampleRgbTiff(const QString &path) {
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tiff)
        return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, quint32(16));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, quint32(8));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, quint16(8));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, quint16(2));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<uchar> strip(16 * 8 * 2, 0x40);
    TIFFWriteEncodedStrip(tiff, 0, strip.data(), tmsize_t(strip.size()));
    TIFFClose(tiff);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The reason a load gives, or a note that it did not fail.
QString reasonOf(const QString &path, QString *message = nullptr) {
    try {
        TBitmapCodecManager::LoadFromFile(path);
    } catch (const EBitmapLoadingFailed &failure) {
        if (message)
            *message = failure.Message();
        return failure.reason();
    }
    return QStringLiteral("(the file was loaded)");
}
} // namespace

// A load that fails carries, besides the message the user's report would show, each reader's
// reason in the order the readers were tried: over the budget by so much, damaged at a byte,
// an unsupported variant, a library's message.
class tst_Reasons : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // As the program starts: the budget sized, the libraries' messages routed.
        TBitmapCodecManager::Initialize();
    }

    void aRefusalSaysByHowMuchThePlanExceedsTheBudget() {
        // A 16-megapixel grey picture: one byte a pixel, then four in its display copy.
        const QString path = dir_.filePath(QStringLiteral("grey.png"));
        QVERIFY(writeBytes(path, blackGreyPng(4000, 4000)));
        const AllocationLimitScope limit(50);
        const qint64 peak = 4000 * 4000 + 4000 * 4000 * 4;
        const qint64 excess = (peak - 50 * Mb + Mb - 1) / Mb;
        QString message;
        const QString reason = reasonOf(path, &message);
        QCOMPARE(message, QStringLiteral("Loading bitmap failed (%1)").arg(path));
        // Our PNG reader's plan is never below Qt's, and Qt's reader says why it refused.
        QVERIFY2(reason.startsWith(QStringLiteral("our PNG reader: over the budget by ")),
                 qPrintable(reason));
        QVERIFY2(reason.section(u'\n', 1, 1)
                     .startsWith(QStringLiteral("Qt's png reader: over the budget by %1 MB: %2 MB "
                                                "at once (picture %3, working buffers 0, file "
                                                "0, display copy %4 MB) against a limit of 50 MB")
                                     .arg(excess)
                                     .arg((peak + Mb - 1) / Mb)
                                     .arg((4000 * 4000 + Mb - 1) / Mb)
                                     .arg((4000 * 4000 * 4 + Mb - 1) / Mb)),
                 qPrintable(reason));
    }

    void reasonsNameTheDamageTheVariantOrTheLibrary_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        const QByteArray jpeg = jpegFile();
        QTest::newRow("a JPEG cut in its header is damaged where libjpeg stopped")
            << "cut.jpg" << jpeg.left(100)
            << QStringList{QStringLiteral("our JPEG reader: damaged at byte 100: ")};
        QTest::newRow("a TIFF declaring more than it holds is damaged at its end, and libtiff says "
                      "why Qt's reader failed")
            << "short.tif" << hugeTiff(2000, 2000)
            << QStringList{QStringLiteral("our threaded TIFF reader: damaged at byte 138: 2000 x "
                                          "2000 pixels uncompressed, more than the file holds"),
                           QStringLiteral("Qt's tiff reader: QImageReader: Unable to read image "
                                          "data (TIFFFillStrip: "),
                           QStringLiteral("libtiff's RGBA reader: damaged at byte 138: ")};
        QTest::newRow("a layout no reader takes is a variant each names")
            << "two-samples.tif" << twoSampleRgbTiff(dir_.filePath(QStringLiteral("written.tif")))
            << QStringList{QStringLiteral("our threaded TIFF reader: unsupported variant: 8-bit "
                                          "unsigned integers of 2 samples a pixel"),
                           QStringLiteral("Qt's tiff reader: QImageReader: "),
                           QStringLiteral("libtiff's RGBA reader: unsupported variant: "),
                           QStringLiteral("our TIFF sample reader: unsupported variant: "),
                           QStringLiteral("Qt's readers by content: ")};
        QTest::newRow("a JPEG 2000 cut in its codestream gives OpenJPEG's message")
            << "cut.jp2"
            << QByteArray(reinterpret_cast<const char *>(tiny_jp2), int(tiny_jp2_len) - 60)
            << QStringList{QStringLiteral("our JPEG 2000 reader: OpenJPEG: ")};
    }

    void reasonsNameTheDamageTheVariantOrTheLibrary() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QVERIFY(!bytes.isEmpty());
        const QString path = dir_.filePath(name);
        QVERIFY(writeBytes(path, bytes));
        const QString reason = reasonOf(path);
        const QStringList given = reason.split(u'\n');
        QVERIFY2(given.size() >= lines.size(), qPrintable(reason));
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(given[i].startsWith(lines[i]), qPrintable(reason));
    }
};

QTEST_GUILESS_MAIN(tst_Reasons)
#include "tst_reasons.moc"
