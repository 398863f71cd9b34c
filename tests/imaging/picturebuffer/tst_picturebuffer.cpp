#include "codecs.h"
#include "filebytes.h"
#include "pageprobe.h"
#include "replacingreader.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <exception>

namespace {
// Large enough for the huge-page buffer (8 MB and more).
const QSize LargePicture(2000, 1500);

QImage noise(const QSize &size) {
    QImage picture(size, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = qRgb(x & 0xff, y & 0xff, int(random.bounded(256)));
    }
    return picture;
}

QImage loadOrFail(const QString &path, QString &error) {
    try {
        return TBitmapCodecManager::LoadFromFile(path);
    } catch (const std::exception &e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = QStringLiteral("an exception that is not a std::exception");
    }
    return QImage();
}

QImage readWithQt(const QString &path) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}
} // namespace

// The buffer on huge pages that a large picture is decoded into: taken by a large enough
// picture only, never mapped ahead of the decoder, and giving what Qt's own reader gives.
class PictureBufferTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void aPictureGoesOnHugePagesOnlyWhenLarge_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("onHugePages");
        QTest::newRow("a large picture") << LargePicture << true;
        QTest::newRow("a small picture") << QSize(600, 400) << false;
    }

    void aPictureGoesOnHugePagesOnlyWhenLarge() {
        QFETCH(QSize, size);
        QFETCH(bool, onHugePages);
        const QString path = dir_.filePath(QStringLiteral("picture.png"));
        QVERIFY(noise(size).save(path, "PNG"));
        const size_t asked = PageProbe::HugePageSizes().size();
        const int populated = PageProbe::PopulateRequests();
        QString error;
        const QImage image = loadOrFail(path, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(image, readWithQt(path));
        // The reader may ask for huge pages for buffers of its own (our PNG reader's rows).
        const std::vector<size_t> sizes = PageProbe::HugePageSizes();
        QCOMPARE(
            std::count(sizes.begin() + qsizetype(asked), sizes.end(), size_t(image.sizeInBytes())),
            onHugePages ? 1 : 0);
        // Whoever writes a row faults in its pages: nothing maps them ahead.
        QCOMPARE(PageProbe::PopulateRequests(), populated);
    }

    void aReaderThatReplacesTheBufferStillGivesItsPicture() {
        // Qt's reader interface allows a reader to assign a new image instead of filling the
        // one it was given: the buffer is then dropped and the reader's picture shown.
        const QSize size(2048, 2048);
        const QString path = dir_.filePath(QStringLiteral("replacing.png"));
        QVERIFY(writeBytes(path, ReplacingReaderFile(size, 512 * 1024)));
        const int hugePages = PageProbe::HugePageRequests();
        QString error;
        const QImage image = loadOrFail(path, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(PageProbe::HugePageRequests(), hugePages + 1);
        QCOMPARE(image, ReplacingReaderPicture(size));
    }
};

QTEST_GUILESS_MAIN(PictureBufferTest)
#include "tst_picturebuffer.moc"
