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

#include <exception>
#include <pthread.h>

namespace {
// Large enough for the huge-page buffer and its pre-mapping thread (8 MB and more).
const QSize LargePicture(2000, 1500);

// Threads started while it lives cannot get their stack, so no thread starts.
class NoThreadsScope {
public:
    NoThreadsScope() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t(1) << 50);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~NoThreadsScope() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    NoThreadsScope(const NoThreadsScope &) = delete;
    NoThreadsScope &operator=(const NoThreadsScope &) = delete;

private:
    pthread_attr_t saved_;
};

class ArmedProbeScope {
public:
    ArmedProbeScope() {
        SetReplacedHook(&PageProbe::ImageReplaced);
        PageProbe::Arm(true);
    }
    ~ArmedProbeScope() {
        PageProbe::Arm(false);
        SetReplacedHook(nullptr);
    }
    ArmedProbeScope(const ArmedProbeScope &) = delete;
    ArmedProbeScope &operator=(const ArmedProbeScope &) = delete;
};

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
} // namespace

// The buffer that a large picture is decoded into, with its pages mapped ahead on a second
// thread: taken by a large enough picture, it gives what Qt's own reader gives.
class PictureBufferTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString png_;
    QImage pngByQt_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QImage picture(LargePicture, QImage::Format_RGB32);
        QRandomGenerator noise(7);
        for (int y = 0; y < picture.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                line[x] = qRgb(x & 0xff, y & 0xff, int(noise.bounded(256)));
        }
        png_ = dir_.filePath(QStringLiteral("large.png"));
        QVERIFY(picture.save(png_, "PNG"));
        QImageReader reader(png_);
        reader.setAutoTransform(false);
        pngByQt_ = reader.read().convertToFormat(QImage::Format_RGB32);
        QVERIFY(!pngByQt_.isNull());
    }

    void largePictureIsMappedAheadAndMatchesQtsReader() {
        const int before = PageProbe::PopulateRequests();
        QString error;
        const QImage image = loadOrFail(png_, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(PageProbe::PopulateRequests(), before + 1);
        QCOMPARE(PageProbe::LastPopulateBytes(), size_t(image.sizeInBytes()));
        QCOMPARE(image, pngByQt_);
    }

    void readerThatReplacesTheImageLeavesTheMappedBlockToTheThread() {
        // A reader that assigns a new image drops the buffer it was given while the thread
        // still maps it; the armed probe reads the block only after that.
        const QSize size(2048, 2048);
        const QString path = dir_.filePath(QStringLiteral("replacing.png"));
        QVERIFY(writeBytes(path, ReplacingReaderFile(size, 512 * 1024)));
        const int before = PageProbe::PopulateRequests();
        QString error;
        QImage image;
        {
            const ArmedProbeScope armed;
            image = loadOrFail(path, error);
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(PageProbe::PopulateRequests(), before + 1);
        QCOMPARE(image, ReplacingReaderPicture(size));
    }

    void pictureDecodesWithoutPremappingWhenNoThreadStarts() {
        const int before = PageProbe::PopulateRequests();
        QString error;
        QImage image;
        {
            const NoThreadsScope noThreads;
            image = loadOrFail(png_, error);
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(PageProbe::PopulateRequests(), before);
        QCOMPARE(image, pngByQt_);
    }
};

QTEST_GUILESS_MAIN(PictureBufferTest)
#include "tst_picturebuffer.moc"
