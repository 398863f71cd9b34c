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

size_t countOf(const std::vector<size_t> &sizes, size_t from, qsizetype bytes) {
    return size_t(std::count(sizes.begin() + qsizetype(from), sizes.end(), size_t(bytes)));
}

// Advice asked for a buffer of these bytes while a picture loads.
struct PageAdvice {
    size_t hugePages = 0;
    size_t smallPages = 0;

    QString pages() const {
        if (hugePages + smallPages != 1)
            return QStringLiteral("%1 requests for huge pages, %2 against")
                .arg(hugePages)
                .arg(smallPages);
        return hugePages ? QStringLiteral("2 MiB pages") : QStringLiteral("4 KiB pages");
    }
};
} // namespace

// The buffer that a large picture is decoded into: taken by a large enough picture only, on
// 2 MiB pages while one large picture follows another and on 4 KiB ones after a pause, never
// mapped ahead of the decoder, and giving what Qt's own reader gives.
class PictureBufferTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Loads the picture (after the one before has gone) and says what its buffer was given.
    PageAdvice load(const QString &path, QImage &image) {
        image = QImage();
        const size_t huge = PageProbe::HugePageSizes().size();
        const size_t small = PageProbe::SmallPageSizes().size();
        QString error;
        image = loadOrFail(path, error);
        if (!error.isEmpty())
            qWarning("%s", qPrintable(error));
        return {countOf(PageProbe::HugePageSizes(), huge, image.sizeInBytes()),
                countOf(PageProbe::SmallPageSizes(), small, image.sizeInBytes())};
    }

    QString savedNoise(const QSize &size, const char *format) {
        const QString path = dir_.filePath(QStringLiteral("noise-%1x%2.%3")
                                               .arg(size.width())
                                               .arg(size.height())
                                               .arg(QString::fromLatin1(format).toLower()));
        return noise(size).save(path, format) ? path : QString();
    }

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void aPictureGetsABufferOfItsOwnOnlyWhenLarge_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("large");
        QTest::newRow("a large picture") << LargePicture << true;
        QTest::newRow("a small picture") << QSize(600, 400) << false;
    }

    void aPictureGetsABufferOfItsOwnOnlyWhenLarge() {
        QFETCH(QSize, size);
        QFETCH(bool, large);
        const QString path = savedNoise(size, "PNG");
        QVERIFY(!path.isEmpty());
        const int populated = PageProbe::PopulateRequests();
        QImage image;
        const PageAdvice advice = load(path, image);
        QCOMPARE(image, readWithQt(path));
        QCOMPARE(advice.hugePages + advice.smallPages, large ? 1u : 0u);
        // Whoever writes a row faults in its pages: nothing maps them ahead.
        QCOMPARE(PageProbe::PopulateRequests(), populated);
    }

    void aLargePictureGoesOnHugePagesOnlyRightAfterAnother() {
        const QString large = savedNoise(LargePicture, "PNG");
        const QSize largerPicture(3000, 2100);
        const QString larger = savedNoise(largerPicture, "PNG");
        QVERIFY(!large.isEmpty() && !larger.isEmpty());
        QImage image;
        // The picture freed, then longer than its memory stays warm.
        const auto pause = [&image] {
            image = QImage();
            QTest::qSleep(1200);
        };

        pause();
        PageAdvice advice = load(large, image);
        QCOMPARE(advice.pages(), QStringLiteral("4 KiB pages")); // after a pause

        advice = load(large, image);
        QCOMPARE(image, readWithQt(large));
        QCOMPARE(advice.pages(), QStringLiteral("2 MiB pages")); // right after another

        // More than twice the pixels of the one just freed: most of its memory is not warm.
        advice = load(larger, image);
        QCOMPARE(image.size(), largerPicture);
        QCOMPARE(advice.pages(), QStringLiteral("4 KiB pages")); // after a smaller one

        advice = load(large, image);
        QCOMPARE(advice.pages(), QStringLiteral("2 MiB pages")); // after a larger one

        pause();
        advice = load(large, image);
        QCOMPARE(advice.pages(), QStringLiteral("4 KiB pages")); // after another pause
    }

    void aReaderThatReplacesTheBufferStillGivesItsPicture() {
        // Qt's reader interface allows a reader to assign a new image instead of filling the
        // one it was given: the buffer is then dropped and the reader's picture shown.
        const QSize size(2048, 2048);
        const QString path = dir_.filePath(QStringLiteral("replacing.png"));
        QVERIFY(writeBytes(path, ReplacingReaderFile(size, 512 * 1024)));
        const size_t advised =
            PageProbe::HugePageSizes().size() + PageProbe::SmallPageSizes().size();
        QString error;
        const QImage image = loadOrFail(path, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(PageProbe::HugePageSizes().size() + PageProbe::SmallPageSizes().size(),
                 advised + 1);
        QCOMPARE(image, ReplacingReaderPicture(size));
    }
};

QTEST_GUILESS_MAIN(PictureBufferTest)
#include "tst_picturebuffer.moc"
