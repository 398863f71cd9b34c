#include "declaredsize.h"
#include "filebytes.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {
using Builder = std::function<QByteArray(quint16 side)>;

// A 119-megapixel grey picture is 113 MiB at one byte a
// pixel and 453 MiB at four, so a decode that keeps both, or int32 planes and the output,
// passes each buffer's check under a 512 MB limit and still exceeds it.
constexpr quint16 Side = 10900;
constexpr quint16 WarmSide = 8;

// A progressive colour JPEG whose frame header declares side x side: libjpeg holds the whole
// picture's coefficients while it decodes, beside the picture.
QByteArray progressiveJpeg(quint16 side) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(qRgb(200, 120, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    if (!buffer.open(QIODevice::WriteOnly) || !writer.write(image))
        return {};
    const qsizetype frame = bytes.indexOf("\xFF\xC2");
    if (frame < 0)
        return {};
    qToBigEndian(side, bytes.data() + frame + 5); // height
    qToBigEndian(side, bytes.data() + frame + 7); // width
    return bytes;
}
} // namespace
Q_DECLARE_METATYPE(Builder)

// Each load runs in a child process of its own, with Qt's allocation limit lowered through
// QT_IMAGEIO_MAXALLOC as a user would, and reports how far its peak resident size grew.
class tst_Budget : public QObject {
    Q_OBJECT

    QTemporaryDir files_;

private slots:
    void initTestCase() { QVERIFY(files_.isValid()); }

    void aDecodeStaysWithinTheLimit_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<Builder>("build");
        QTest::addColumn<int>("limitMb");
        QTest::addColumn<bool>("mustShow");
        const Builder png = [](quint16 side) { return blackGreyPng(side, side); };
        const Builder j2k = [](quint16 side) { return hugeJ2k(side, side); };
        QTest::newRow("a grey PNG whose grey and display copies exceed 512 MB")
            << "png" << png << 512 << false;
        QTest::newRow("the same grey PNG is shown under a limit it fits")
            << "png" << png << 1024 << true;
        QTest::newRow("a grey JPEG 2000 whose planes and output exceed 512 MB")
            << "jp2" << j2k << 512 << false;
        QTest::newRow("the same JPEG 2000 is shown under a limit it fits")
            << "jp2" << j2k << 1024 << true;
        QTest::newRow("a grey JPEG 2000 under a 256 MB limit") << "jp2" << j2k << 256 << false;
        QTest::newRow("a JPEG 2000 of 4 x 4 code-blocks, whose bookkeeping exceeds 1024 MB")
            << "jp2" << Builder([](quint16 side) { return hugeJ2k(side, side, '\x00'); }) << 1024
            << false;
        QTest::newRow("a 24-bit BMP under a 512 MB limit")
            << "bmp" << Builder([](quint16 side) { return hugeBmp(side, side); }) << 512 << false;
        QTest::newRow("a 32-bit TGA under a 512 MB limit")
            << "tga" << Builder([](quint16 side) { return hugeTga(side, side); }) << 512 << false;
        QTest::newRow("a grey TIFF under a 512 MB limit")
            << "tif" << Builder([](quint16 side) { return hugeTiff(side, side); }) << 512 << false;
        // Half the side: a quarter of the pixels, at four bytes each in the strip and the picture.
        const Builder cmyk = [](quint16 side) { return blankCmykTiff(side / 2, side / 2); };
        QTest::newRow("a CMYK TIFF whose decoded strip and picture exceed 200 MB")
            << "tif" << cmyk << 200 << false;
        QTest::newRow("the same CMYK TIFF is shown under a limit it fits")
            << "tif" << cmyk << 400 << true;
        // 475 MB of picture and 356 MB of coefficients, whichever reader takes it.
        const Builder jpeg = [](quint16 side) { return progressiveJpeg(side); };
        QTest::newRow("a progressive JPEG whose coefficients and picture exceed 768 MB")
            << "jpg" << jpeg << 768 << false;
        QTest::newRow("the same progressive JPEG is shown under a limit it fits")
            << "jpg" << jpeg << 1024 << true;
        // Qt's ICNS reader states no size: 53 megapixels at eight bytes pass Qt's own limit,
        // but not beside their display copy.
        const Builder icns = [](quint16 side) {
            return icnsOf("ic10", blackRgba64Png(side * 2 / 3, side * 2 / 3));
        };
        QTest::newRow("an ICNS holding a 16-bit PNG whose display copy exceeds 512 MB")
            << "icns" << icns << 512 << false;
        QTest::newRow("the same ICNS named .jpg, read by content") << "jpg" << icns << 512 << false;
        QTest::newRow("the same ICNS is shown under a limit it fits")
            << "icns" << icns << 1024 << true;
        QTest::newRow("a GIF under a 512 MB limit")
            << "gif" << Builder([](quint16 side) { return hugeGif(side, side); }) << 512 << false;
    }

    void aDecodeStaysWithinTheLimit() {
        QFETCH(QString, extension);
        QFETCH(Builder, build);
        QFETCH(int, limitMb);
        QFETCH(bool, mustShow);
        const QString warm = files_.filePath(QStringLiteral("warm.") + extension);
        const QString huge = files_.filePath(QStringLiteral("huge.") + extension);
        QVERIFY(writeBytes(warm, build(WarmSide)));
        const QByteArray hugeBytes = build(Side);
        QVERIFY2(hugeBytes.size() < 1024 * 1024, "the fixture is not a small file");
        QVERIFY(writeBytes(huge, hugeBytes));

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_IMAGEIO_MAXALLOC"), QString::number(limitMb));
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(PEAKLOAD_PROGRAM), {warm, huge});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> report = child.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(report.size(), 2);
        const bool shown = report[0] == "1";
        const qint64 grownKb = report[1].toLongLong();
        const qint64 limitKb = qint64(limitMb) * 1024;
        qInfo("the peak grew by %lld kB; %s", grownKb, shown ? "shown" : "refused");
        QVERIFY2(grownKb <= limitKb,
                 qPrintable(QStringLiteral("the peak grew by %1 MB (%2) under a %3 MB limit")
                                .arg(grownKb / 1024)
                                .arg(shown ? "shown" : "refused")
                                .arg(limitMb)));
        if (mustShow)
            QVERIFY2(shown, "a picture within the limit was refused");
    }
};

QTEST_GUILESS_MAIN(tst_Budget)
#include "tst_budget.moc"
