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

#include <sys/stat.h>

#include <vector>

namespace {
constexpr qint64 Mb = 1024 * 1024;

// Encodes a plain picture in memory. If Qt has no JPEG writer the array stays empty, which the
// test using it catches before loading.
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
    // One strip holds the whole picture: 16 x 8 pixels of two one-byte samples, 256 bytes.
    std::vector<uchar> strip(16 * 8 * 2, 0x40);
    TIFFWriteEncodedStrip(tiff, 0, strip.data(), tmsize_t(strip.size()));
    // Closing writes out the TIFF directory and releases the handle, so it has to come before the
    // file is read back.
    TIFFClose(tiff);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A 16-bit RGBA picture in one flat colour: eight bytes a pixel, then four in its display
// copy.
QByteArray rgba64Png(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA64);
    image.fill(QColor::fromRgba64(qRgba64(9000, 30000, 50000, 65535)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// What a step of a failed load is expected to give.
struct Expected {
    QString reader;
    DecodeFailure::Kind kind;
    qint64 byte = -1;
    // A part of the text for people, where it carries a library's own words.
    QString says = {};
};

// The failures a load gives, each step's in the order tried; none when it loaded.
QList<ReaderFailure> failuresOf(const QString &path, QString *message = nullptr) {
    try {
        TBitmapCodecManager::LoadFromFile(path);
    } catch (const BitmapReadersFailed &failure) {
        if (message)
            *message = failure.Message();
        return failure.failures();
    }
    return {};
}

QString described(const QList<ReaderFailure> &failures) {
    QStringList lines;
    for (const ReaderFailure &step : failures)
        lines.append(QStringLiteral("%1 (kind %2, byte %3, excess %4): %5")
                         .arg(step.reader)
                         .arg(int(step.failure.kind()))
                         .arg(step.failure.byte())
                         .arg(step.failure.excessBytes())
                         .arg(step.failure.text()));
    return lines.isEmpty() ? QStringLiteral("(the file was loaded)") : lines.join(u'\n');
}
} // namespace

Q_DECLARE_METATYPE(Expected)

// A load that fails carries, besides the message the user's report would show, each reader's
// failure in the order the readers were tried: its kind (over the budget, damaged, an
// unsupported variant, a library's message), the byte a damaged file goes wrong at, and by how
// much a plan exceeds the budget.
class tst_Reasons : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // As the program starts: the budget sized, the libraries' messages routed.
        TBitmapCodecManager::Initialize();
    }

    // The plan counts the picture and, for any picture that is not 32 bits a pixel, the copy
    // the display form is made in.
    void aRefusalSaysByHowMuchThePlanExceedsTheBudget_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("limitMb");
        QTest::addColumn<qint64>("peak");
        QTest::newRow("a grey picture and its display copy")
            << blackGreyPng(4000, 4000) << 50 << qint64(4000) * 4000 * (1 + 4);
        QTest::newRow("a 64-bit picture and its display copy")
            << rgba64Png(2000, 2000) << 40 << qint64(2000) * 2000 * (8 + 4);
    }
    void aRefusalSaysByHowMuchThePlanExceedsTheBudget() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, limitMb);
        QFETCH(qint64, peak);
        QVERIFY(!bytes.isEmpty());
        const QString path = dir_.filePath(QStringLiteral("large.png"));
        QVERIFY(writeBytes(path, bytes));
        const AllocationLimitScope limit(limitMb);
        QString message;
        const QList<ReaderFailure> failures = failuresOf(path, &message);
        QCOMPARE(message, QStringLiteral("Loading bitmap failed (%1)").arg(path));
        QVERIFY2(!failures.isEmpty(), qPrintable(described(failures)));
        // Every reader refuses on the budget; ours plans no less than Qt's, whose plan is known.
        qint64 qtExcess = -1;
        for (const ReaderFailure &failure : failures) {
            QCOMPARE(failure.failure.kind(), DecodeFailure::Kind::OverBudget);
            if (failure.reader == QStringLiteral("Qt's png reader"))
                qtExcess = failure.failure.excessBytes();
        }
        QCOMPARE(qtExcess, peak - limitMb * Mb);
        for (const ReaderFailure &failure : failures)
            QVERIFY2(failure.failure.excessBytes() >= qtExcess, qPrintable(described(failures)));
    }

    void eachStepGivesItsKindAndByte_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<Expected>>("steps");
        using Kind = DecodeFailure::Kind;
        const QByteArray jpeg = jpegFile();
        QTest::newRow("a JPEG cut in its header is damaged where libjpeg stopped")
            << "cut.jpg" << jpeg.left(100)
            << QList<Expected>{{QStringLiteral("our JPEG reader"), Kind::Damaged, 100}};
        QTest::newRow("a TIFF declaring more than it holds is damaged at its end, and libtiff says "
                      "why Qt's reader failed")
            << "short.tif" << hugeTiff(2000, 2000)
            << QList<Expected>{{QStringLiteral("our threaded TIFF reader"), Kind::Damaged, 138},
                               {QStringLiteral("Qt's tiff reader"), Kind::Library, -1,
                                QStringLiteral("(TIFFFillStrip: Read error")},
                               {QStringLiteral("libtiff's RGBA reader"), Kind::Damaged, 138}};
        QTest::newRow("a layout no reader takes is a variant each names")
            << "two-samples.tif" << twoSampleRgbTiff(dir_.filePath(QStringLiteral("written.tif")))
            << QList<Expected>{{QStringLiteral("our threaded TIFF reader"), Kind::Unsupported},
                               {QStringLiteral("Qt's tiff reader"), Kind::Library},
                               {QStringLiteral("libtiff's RGBA reader"), Kind::Unsupported},
                               {QStringLiteral("our TIFF sample reader"), Kind::Unsupported},
                               {QStringLiteral("Qt's readers by content"), Kind::Library}};
        QTest::newRow("a JPEG 2000 cut in its codestream gives OpenJPEG's message")
            << "cut.jp2"
            << QByteArray(reinterpret_cast<const char *>(tiny_jp2), int(tiny_jp2_len) - 60)
            << QList<Expected>{{QStringLiteral("our JPEG 2000 reader"), Kind::Library}};
        QTest::newRow("an extension without a row is refused before the file is read")
            << "picture.xyz" << jpeg << QList<Expected>{{QString(), Kind::Unsupported}};
    }
    void eachStepGivesItsKindAndByte() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QList<Expected>, steps);
        QVERIFY(!bytes.isEmpty());
        const QString path = dir_.filePath(name);
        QVERIFY(writeBytes(path, bytes));
        const QList<ReaderFailure> failures = failuresOf(path);
        QVERIFY2(failures.size() >= steps.size(), qPrintable(described(failures)));
        for (qsizetype i = 0; i < steps.size(); ++i) {
            QVERIFY2(failures[i].reader == steps[i].reader &&
                         failures[i].failure.kind() == steps[i].kind &&
                         failures[i].failure.byte() == steps[i].byte &&
                         failures[i].failure.excessBytes() == 0 &&
                         failures[i].failure.text().contains(steps[i].says),
                     qPrintable(described(failures)));
        }
    }

    // The registry's own checks, before any reader: what is not a regular file or cannot be
    // opened.
    void whatNoReaderSeesFailsInTheRegistry() {
        const QString fifo = dir_.filePath(QStringLiteral("pipe.png"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QList<ReaderFailure> failures = failuresOf(fifo);
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0].reader, QString());
        QCOMPARE(failures[0].failure.kind(), DecodeFailure::Kind::Unsupported);
        failures = failuresOf(dir_.filePath(QStringLiteral("missing.png")));
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0].failure.kind(), DecodeFailure::Kind::Library);
    }
};

QTEST_GUILESS_MAIN(tst_Reasons)
#include "tst_reasons.moc"
