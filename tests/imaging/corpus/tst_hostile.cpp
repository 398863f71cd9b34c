/*
 * Loads files that are damaged, oversized or not regular files at all, and checks that the decode
 * path refuses them or yields a displayable picture within a time bound. Direct loads go through
 * loadWithin; the special and changed files also go through a viewer session, where a failed load
 * must leave the picture and label as they were. The test functions share the temporary folders
 * and build their files there, so the corpus is only read. The warm-up in initTestCase has to come
 * before the peak measurements, which would otherwise count the loading of plugins.
 */
#include "boundedload.h"
#include "corpusmanifest.h"
#include "declaredsize.h"
#include "endianbytes.h"
#include "environmentscope.h"
#include "fiforescue.h"
#include "filebytes.h"
#include "peakresident.h"
#include "viewertest.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QtEndian>

#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// Generous: the hostile files fail in milliseconds; the bound only turns a hang into a failure.
constexpr auto DecodeBound = 60s;
// 64 MiB of growth, far below what the declared pictures would need: 100000 x 100000 pixels take
// over 9 GiB even at one byte each, and 65535 x 65535 take almost 4 GiB.
constexpr qint64 PeakAllowanceKb = 64 * 1024;

// PNG is lossless, so one pixel of the loaded picture is enough to tell which of these files was
// shown.
QByteArray pngOf(QRgb colour) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// ---- Special files ----

enum class Special { Fifo, DevZeroLink, Socket, LinkLoop };

// Keeps a listening UNIX socket at a path for as long as the object lives. Closing the descriptor
// does not remove the socket's name from the folder; that goes with the temporary folder. Copying
// is deleted because two owners would close the same descriptor.
class BoundSocket {
public:
    explicit BoundSocket(const QString &path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path is a short fixed array. The >= keeps one byte for the closing zero, which the
        // zeroed structure supplies. A path that is too long leaves bound_ false, which the test
        // checks.
        if (fd_ < 0 || size_t(name.size()) >= sizeof(address.sun_path))
            return;
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
                 ::listen(fd_, 1) == 0;
    }
    ~BoundSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    BoundSocket(const BoundSocket &) = delete;
    BoundSocket &operator=(const BoundSocket &) = delete;
    bool bound() const { return bound_; }

private:
    // Negative if the socket could not be created; the destructor then has nothing to close.
    int fd_;
    bool bound_ = false;
};

QListView *listView(TForm1 *form) {
    return qobject_cast<QListView *>(form->ListBox1->Widget());
}

// Clicks the row as a user would, with a real mouse event. Returns false if the list lacks the
// name: indexOf then gives -1, for which there is no valid model index.
bool clickName(TForm1 *form, const QString &name) {
    const int row = int(form->ListBox1->Items().ToStringList().indexOf(name));
    QListView *view = listView(form);
    const QModelIndex index = view->model()->index(row, 0);
    if (row < 0 || !index.isValid())
        return false;
    // The row must be in view first: visualRect gives viewport coordinates, and those of a row
    // scrolled out of sight lie outside the area that can be clicked.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    return true;
}

// 0 stands for no picture. It cannot be mistaken for a test colour, since qRgb sets alpha to 255.
QRgb shownColour(TForm1 *form) {
    const QImage &image = form->ImageControl1->Bitmap().Image();
    return image.isNull() ? 0 : image.pixel(0, 0);
}

// What happens to the target between listing and click. The two renames put a different file under
// the name, while truncation empties the existing file in place.
enum class Change { RenamedOverByPicture, RenamedOverByGarbage, TruncatedToNothing, Deleted };
} // namespace
Q_DECLARE_METATYPE(Special)
Q_DECLARE_METATYPE(Change)

class tst_Hostile : public QObject {
    Q_OBJECT

    QTemporaryDir exe_;
    QTemporaryDir home_;
    QTemporaryDir files_;
    // Must stay below home_: members are initialised in order of declaration, and this one needs
    // the folder's path.
    EnvironmentScope homeVariable_{"HOME", QFile::encodeName(home_.path())};
    int folders_ = 0;

    // A fresh folder on each call, f1, f2 and so on, so that a list filled from it holds no files
    // left by earlier rows. Returns a null string if the folder cannot be made.
    QString newFolder() {
        const QString path = files_.filePath(QStringLiteral("f%1").arg(++folders_));
        return QDir().mkpath(path) ? path : QString();
    }

    static QString corpusFolder() { return QStringLiteral(CORPUS_DIR); }

private slots:
    void initTestCase() {
        QVERIFY(exe_.isValid() && home_.isValid() && files_.isValid());
        // Without entries the truncation test would have no rows and would check nothing.
        QVERIFY2(!readCorpusManifest(corpusFolder()).isEmpty(),
                 "no corpus manifest at " CORPUS_DIR "/MANIFEST.tsv");
        // Loads each kind of file once, so that the readers' plugins and libraries are in
        // memory before any peak is measured.
        const QImage sample = solidImage(4, 4, qRgb(10, 20, 30));
        for (const char *format : {"png", "bmp", "jpg", "tif"}) {
            const QString path = files_.filePath(QStringLiteral("warm.") + QLatin1String(format));
            QVERIFY(sample.save(path, format));
            QVERIFY(loadWithin(path, DecodeBound).decoded);
        }
        // Qt's TGA plugin only reads, so this sample is built by hand instead of saved from the
        // image.
        const QString tga = files_.filePath(QStringLiteral("warm.tga"));
        QVERIFY(writeBytes(tga, hugeTga(2, 2))); // 2 x 2 is what its 16 pixel bytes hold
        QVERIFY(loadWithin(tga, DecodeBound).decoded);
    }

    // Where the format allows it, the side is 100000, whose square no longer fits 32 bits:
    // 10,000,000,000 would wrap to 1,410,065,408, a positive and much smaller count. Formats with
    // 16-bit size fields get their maximum, 65535.
    void hugeDeclaredSizeFailsWithoutAllocating_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("a PNG declaring 100000 x 100000 pixels")
            << "huge.png" << hugePng(100000, 100000);
        QTest::newRow("a BMP declaring 100000 x 100000 pixels")
            << "huge.bmp" << hugeBmp(100000, 100000);
        // A negative height is legal in a BMP and means that the rows are stored from the top, so
        // the size check has to work on its magnitude.
        QTest::newRow("a top-down BMP declaring 100000 x 100000 pixels")
            << "topdown.bmp" << hugeBmp(100000, -100000);
        QTest::newRow("a TGA declaring 65535 x 65535 pixels, its largest")
            << "huge.tga" << hugeTga(65535, 65535);
        QTest::newRow("a JPEG 2000 codestream declaring 100000 x 100000 pixels")
            << "huge.jp2" << hugeJ2k(100000, 100000);
        QTest::newRow("a TIFF declaring 100000 x 100000 pixels")
            << "huge.tif" << hugeTiff(100000, 100000);
        QTest::newRow("a GIF declaring 65535 x 65535 pixels, its largest")
            << "huge.gif" << hugeGif(65535, 65535);
        // Content and suffix disagree here, so the refusal must not depend on the name matching
        // the format.
        QTest::newRow("a PNG declaring 100000 x 100000 pixels, named .bmp")
            << "disguised.bmp" << hugePng(100000, 100000);
    }

    void hugeDeclaredSizeFailsWithoutAllocating() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        // Keeps the fixture so small that reading the file cannot explain any growth.
        QVERIFY(bytes.size() < 300);
        const QString path = files_.filePath(name);
        QVERIFY(writeBytes(path, bytes));

        // The kernel's peak never falls by itself, so a high peak from an earlier load would hide
        // growth in this one. Where the reset is not permitted, only growth beyond the old peak is
        // seen.
        resetPeakResident();
        const qint64 before = peakResidentKb();
        QVERIFY(before > 0);
        const LoadOutcome result = loadWithin(path, DecodeBound);
        const qint64 grown = peakResidentKb() - before;
        QVERIFY2(result.unexpectedError.isEmpty(), qPrintable(result.unexpectedError));
        QVERIFY2(grown < PeakAllowanceKb,
                 qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown)));
        QVERIFY2(!result.decoded, "the file decoded");
    }

    // Takes only the valid files, so that the cut is the one thing wrong with them.
    void truncatedCorpusFilesDoNoHarm_data() {
        QTest::addColumn<QString>("file");
        const QList<CorpusEntry> entries = readCorpusManifest(corpusFolder());
        for (const CorpusEntry &entry : entries)
            if (entry.isValid())
                QTest::newRow(qPrintable(entry.path)) << corpusFolder() + u'/' + entry.path;
    }

    // Cut at every tenth of the length, from nothing to nine tenths.
    void truncatedCorpusFilesDoNoHarm() {
        QFETCH(QString, file);
        QFile source(file);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray whole = source.readAll();
        // Keeps the file's own name, and with it the suffix, while writing to the temporary
        // folder.
        const QString path = files_.filePath(QFileInfo(file).fileName());
        for (int tenth = 0; tenth < 10; ++tenth) {
            // Multiplies before dividing to lose less to rounding: for 1234 bytes and tenth 3 this
            // gives 370, where dividing first would give 369. Tenth 0 gives an empty file.
            const qsizetype length = whole.size() * tenth / 10;
            QVERIFY(writeBytes(path, whole.left(length)));
            const LoadOutcome result = loadWithin(path, DecodeBound);
            const QByteArray where = QByteArray::number(tenth) + "/10";
            QVERIFY2(result.unexpectedError.isEmpty(),
                     where + ": " + result.unexpectedError.toUtf8());
            // Decoding the part that is left is allowed, as is refusing it; only the format of a
            // picture that does come out is checked.
            if (result.decoded)
                QVERIFY2(result.image.format() == QImage::Format_RGB32 ||
                             result.image.format() == QImage::Format_ARGB32_Premultiplied,
                         where + " decoded to a picture not ready for display");
        }
        QFile::remove(path);
    }

    // Each kind defeats a plain open and read differently: opening a FIFO waits for a writer,
    // /dev/zero never ends, a socket cannot be opened as a file, and a loop of links never
    // resolves.
    void specialFilesFailAtOnce_data() {
        QTest::addColumn<Special>("kind");
        QTest::newRow("a FIFO named like a PNG") << Special::Fifo;
        QTest::newRow("a link to /dev/zero named like a BMP") << Special::DevZeroLink;
        QTest::newRow("a bound UNIX socket named like a JPEG") << Special::Socket;
        QTest::newRow("a loop of links named like TIFFs") << Special::LinkLoop;
    }

    void specialFilesFailAtOnce() {
        QFETCH(Special, kind);
        const QString folder = newFolder();
        // Both live outside the switch so that the socket stays open and the rescue stays in place
        // during the direct load and the viewer's load.
        std::unique_ptr<BoundSocket> socket;
        std::unique_ptr<FifoRescue> rescue;
        QString path;
        switch (kind) {
        case Special::Fifo:
            path = folder + QStringLiteral("/pipe.png");
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            rescue = std::make_unique<FifoRescue>(path, pngOf(qRgb(1, 2, 3)));
            break;
        case Special::DevZeroLink:
            path = folder + QStringLiteral("/zero.bmp");
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
            break;
        case Special::Socket:
            path = folder + QStringLiteral("/socket.jpg");
            socket = std::make_unique<BoundSocket>(path);
            QVERIFY(socket->bound());
            break;
        case Special::LinkLoop:
            path = folder + QStringLiteral("/a.tif");
            // The first link points to a name that does not exist yet, which a symbolic link may
            // do; the second closes the loop.
            QVERIFY(QFile::link(folder + QStringLiteral("/b.tif"), path));
            QVERIFY(QFile::link(path, folder + QStringLiteral("/b.tif")));
            break;
        }

        const LoadOutcome result = loadWithin(path, DecodeBound);
        QVERIFY2(result.unexpectedError.isEmpty(), qPrintable(result.unexpectedError));
        QVERIFY2(!result.decoded, "the decode path read the special file");

        ViewerSession session(exe_.path());
        QVERIFY(!session.form->LoadImageFile(path));
        QVERIFY(session.form->ImageControl1->Bitmap().IsEmpty());
        QCOMPARE(session.form->Label1->Text(), QString());
        // Checked last, so that it covers both loads. The pointer is null for the kinds other than
        // the FIFO.
        if (rescue)
            QVERIFY2(rescue->Rescues() == 0, "opening the FIFO blocked until a writer came");
    }

    void fileChangedAfterListing_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("shows");
        QTest::newRow("another picture renamed over it: the new picture shows")
            << Change::RenamedOverByPicture << true;
        QTest::newRow("garbage renamed over it: nothing changes")
            << Change::RenamedOverByGarbage << false;
        QTest::newRow("cut to nothing: nothing changes") << Change::TruncatedToNothing << false;
        QTest::newRow("deleted: nothing changes") << Change::Deleted << false;
    }

    // Each colour identifies one state: red is the picture already shown, green the target as it
    // was listed, blue its replacement. Green after the last click would mean that the old content
    // was used.
    void fileChangedAfterListing() {
        QFETCH(Change, change);
        QFETCH(bool, shows);
        const QRgb red = qRgb(255, 0, 0);
        const QRgb green = qRgb(0, 255, 0);
        const QRgb blue = qRgb(0, 0, 255);
        const QString folder = newFolder();
        const QString first = folder + QStringLiteral("/first.png");
        const QString target = folder + QStringLiteral("/target.png");
        QVERIFY(writeBytes(first, pngOf(red)));
        QVERIFY(writeBytes(target, pngOf(green)));

        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        form->ComboBox1->Items().Insert(0, folder + u'/');
        form->ComboBox1->SetItemIndex(0);
        // Showing the first picture proves that the list was filled before the target changes, and
        // gives the failing cases something that must survive.
        QVERIFY(clickName(form, QStringLiteral("first.png")));
        QCOMPARE(form->Label1->Text(), first);
        QCOMPARE(shownColour(form), red);

        // Staged under the same temporary root as the target, because rename does not work across
        // file systems, but outside the listed folder.
        const QString staged = files_.filePath(QStringLiteral("staged.png"));
        switch (change) {
        case Change::RenamedOverByPicture:
            QVERIFY(writeBytes(staged, pngOf(blue)));
            QCOMPARE(::rename(QFile::encodeName(staged), QFile::encodeName(target)), 0);
            break;
        case Change::RenamedOverByGarbage:
            QVERIFY(writeBytes(staged, QByteArray(4096, '\x5a')));
            QCOMPARE(::rename(QFile::encodeName(staged), QFile::encodeName(target)), 0);
            break;
        case Change::TruncatedToNothing:
            QVERIFY(writeBytes(target, QByteArray()));
            break;
        case Change::Deleted:
            QVERIFY(QFile::remove(target));
            break;
        }

        // Relies on the list still holding the name from before the change, even when the file has
        // been deleted.
        QVERIFY(clickName(form, QStringLiteral("target.png")));
        if (shows) {
            QCOMPARE(form->Label1->Text(), target);
            QCOMPARE(shownColour(form), blue);
        } else {
            // A failed load must leave label and picture together on the first file, so that the
            // name shown still belongs to the picture.
            QCOMPARE(form->Label1->Text(), first);
            QCOMPARE(shownColour(form), red);
        }
    }
};

VIEWER_TEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"
