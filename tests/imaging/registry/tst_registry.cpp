/*
 * Checks the table of picture codecs and the loader that walks it. Initialize() runs once, in
 * initTestCase(), before the cases use the table. One case compares the rows with a literal list,
 * which pins their order, extensions and descriptions. The other saves plain text under one
 * extension after another and reads the order of the attempts out of the BitmapReadersFailed that
 * the load throws.
 */
#include "codecs.h"
#include "registrystrings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Ends each of the expected lists below, since the readers by content are the last resort whatever
// the row.
const QString ByContent = QStringLiteral("Qt's readers by content");
} // namespace

class RegistryTest : public QObject {
    Q_OBJECT

private slots:
    // The libraries' messages go to logging categories, as in the program.
    void initTestCase() { TBitmapCodecManager::Initialize(); }

    void rowsInRegistrationOrder() {
        const QList<TBitmapCodecDescriptor> &codecs = TBitmapCodecManager::Codecs();
        const QList<QPair<QString, QString>> expected = {
            {".bmp", "ビットマップ"},   {".icns", "アイコン"},  {".jpg", "JPEG 画像"},
            {".jp2", "JPEG 2000 画像"}, {".jpeg", "JPEG 画像"}, {".png", "PNG 画像"},
            {".gif", "GIF 画像"},       {".tif", "TIFF 画像"},  {".tga", "TGA 画像"},
        };
        // The sizes go first: the loop takes its bound from codecs and indexes expected with it,
        // so a longer table would read past the literal list.
        QCOMPARE(codecs.size(), expected.size());
        for (qsizetype i = 0; i < codecs.size(); ++i) {
            QCOMPARE(codecs[i].Extension, expected[i].first);
            QCOMPARE(codecs[i].Description, expected[i].second);
        }
        QCOMPARE(TBitmapCodecManager::GetFileTypes(), ImageTypeList);
        QCOMPARE(TBitmapCodecManager::GetFilterString(), FilterString);
    }

    // A file that no reader takes goes through every step of its row, in the row's order, and
    // then Qt's readers by content: the failure names them as they were tried.
    void stepsOfEachRowInOrder_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QStringList>("steps");
        const QStringList jpeg{"our JPEG reader", "Qt's jpeg reader", ByContent};
        QTest::newRow("a BMP file tries ours before Qt's")
            << ".bmp" << QStringList{"our BMP reader", "Qt's bmp reader", ByContent};
        QTest::newRow("an ICNS file tries Qt's alone")
            << ".icns" << QStringList{"Qt's icns reader", ByContent};
        QTest::newRow("a .jpg file tries ours before Qt's") << ".jpg" << jpeg;
        QTest::newRow("a JPEG 2000 file tries ours alone")
            << ".jp2" << QStringList{"our JPEG 2000 reader", ByContent};
        QTest::newRow("a .jpeg file tries the same steps as a .jpg file") << ".jpeg" << jpeg;
        QTest::newRow("an upper-case extension finds its row") << ".JPG" << jpeg;
        QTest::newRow("a PNG file tries ours before Qt's")
            << ".png" << QStringList{"our PNG reader", "Qt's png reader", ByContent};
        QTest::newRow("a GIF file tries Qt's alone")
            << ".gif" << QStringList{"Qt's gif reader", ByContent};
        QTest::newRow("a TIFF file tries our threaded reader, Qt's, then libtiff's and our samples")
            << ".tif"
            << QStringList{"our threaded TIFF reader", "Qt's tiff reader", "libtiff's RGBA reader",
                           "our TIFF sample reader", ByContent};
        QTest::newRow("a TGA file tries ours alone")
            << ".tga" << QStringList{"our TGA reader", ByContent};
    }
    void stepsOfEachRowInOrder() {
        QFETCH(QString, extension);
        QFETCH(QStringList, steps);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The row is found by the extension, so the name has to carry it: ".JPG" gives
        // foreign.JPG, which is expected to take the steps of .jpg.
        const QString path = dir.filePath(QStringLiteral("foreign") + extension);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The words match no picture format, so no step succeeds and cuts the list of attempts
        // short.
        file.write(QByteArray("no picture, only these words of text and a line end\n").repeated(8));
        file.close();
        QStringList tried;
        // QFAIL leaves the case at once, so a load that succeeds is reported as such and not as an
        // empty list of steps.
        try {
            TBitmapCodecManager::LoadFromFile(path);
            QFAIL("a file of text decoded");
        } catch (const BitmapReadersFailed &failed) {
            // Only the readers' names are compared; a change in how a reader words its failure
            // leaves this case alone.
            for (const ReaderFailure &step : failed.failures())
                tried.append(step.reader);
        }
        QCOMPARE(tried, steps);
    }
};

QTEST_MAIN(RegistryTest)
#include "tst_registry.moc"
