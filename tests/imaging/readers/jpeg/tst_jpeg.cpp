/*
 * Holds the JPEG reader to pixel equality with two references: Qt's own reader and libjpeg's
 * decode of the whole file on one decompressor. Fixtures are encoded in memory, read through the
 * handler with several decoder counts, and compared with the one-decoder picture or a reference.
 * How a picture is split into bands is also tested without pixels, by filling in the facts of a
 * made-up picture and checking the row ranges that come back. Other tests damage the encoded
 * bytes, limit the memory, or write a temporary file and load it through the registry, which is
 * given no decoder count.
 */
#include "allocationlimitscope.h"
#include "codecs.h"
#include "jpegbands.h"
#include "jpegdecoder.h"
#include "jpegfixture.h"
#include "jpeghandler.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Model = JpegFixture::Model;

// Null stands for a file that canRead turns down as well as for a read that fails, so comparing
// two results compares refusals too. Each call makes a new handler and buffer, so no state passes
// from one decode to the next.
QImage readOurs(const QByteArray &file, int decoders) {
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    JpegHandler handler;
    handler.setDecoderCount(decoders);
    handler.setDevice(&buffer);
    QImage image;
    // Returning a new picture makes the result null whatever a failed read left in the local one.
    if (!handler.canRead() || !handler.read(&image))
        return QImage();
    return image;
}

// Qt's reader, the reference, in the format the program shows.
QImage readWithQt(const QByteArray &file) {
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // Orientation stays off because our handler is called without a QImageReader in between, and
    // it is QImageReader that turns a picture by its EXIF tag.
    reader.setAutoTransform(false);
    const QImage image = reader.read();
    // Qt hands over grey files in an 8-bit grey format, which could not equal our 32-bit picture
    // unconverted. A null picture is passed on as it is, so callers can still tell a failed read.
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

JpegFixture fixture(int width, int height, Model model, int h = 2, int v = 2) {
    return MakeJpegFixture(width, height, model, h, v);
}

// QVERIFY returns without a value from the function it stands in, so it does not fit here. qFatal
// ends the run before a test goes on with an empty file.
QByteArray encoded(const JpegFixture &f) {
    const QByteArray bytes = EncodeJpeg(f);
    if (bytes.isEmpty())
        qFatal("libjpeg could not write the fixture");
    return bytes;
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Damage that Qt's reader fails on after decoding the pixels, at a bad marker.
QByteArray garbled(QByteArray file) {
    // Overwrites 200 bytes from a third of the way in, the same way on each run. As 37 is odd, the
    // 200 values all differ. The file needs at least 299 bytes: 299 / 3 is 99, and 99 + 200 just
    // reaches its end.
    for (qsizetype i = file.size() / 3; i < file.size() / 3 + 200; ++i)
        file[i] = char(i * 37);
    return file;
}

// Both fields are set, so an interval the fixture already had is replaced: rows 0 with mcus 5
// means a marker every 5 MCUs. The fixture is taken by value and the caller's stays as it was.
JpegFixture withRestarts(JpegFixture f, int rows, int mcus = 0) {
    f.restartRows = rows;
    f.restartMcus = mcus;
    return f;
}

// The bands our reader decodes from restart markers on, for that many decoders asked; empty
// when it decodes the file as one without them.
std::vector<JpegRowRange> restartBandsOf(const QByteArray &file, int decoders) {
    // The input only points at the file's bytes and does not own them, so the file has to outlive
    // the decoder; here both end with the call. A file that does not open gives an empty list too,
    // the same answer as a file without usable markers.
    const JpegInput input{reinterpret_cast<const unsigned char *>(file.constData()),
                          size_t(file.size())};
    JpegError error;
    const std::optional<JpegDecoder> jpeg = JpegDecoder::open(input, &error);
    return jpeg ? jpeg->restartBands(file, decoders) : std::vector<JpegRowRange>();
}

// Offsets of the restart markers in the file's data.
QList<qsizetype> restartMarkers(const QByteArray &file) {
    QList<qsizetype> markers;
    // The search starts at the scan header, so that bytes of the tables before it are not taken
    // for markers.
    const qsizetype scan = file.indexOf("\xFF\xDA");
    for (qsizetype i = file.indexOf('\xFF', scan + 2); i >= 0 && i + 1 < file.size();
         i = file.indexOf('\xFF', i + 1)) {
        const auto code = uchar(file[i + 1]);
        // In entropy-coded data a 0xFF that belongs to the data is followed by 0x00, so 0xFF with
        // 0xD0 to 0xD7 behind it is a restart marker. The offset kept is that of the 0xFF; the
        // marker's number sits one byte later.
        if (code >= 0xD0 && code <= 0xD7)
            markers.append(i);
    }
    return markers;
}

// The name's extension matters, since the registry chooses its readers by it. The file is closed
// when this returns, so its bytes are written out before the path is used; a short write ends the
// run.
QString writeTemporary(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

// Qt Test calls a slot whose name ends in _data before the slot it is named after, then runs that
// slot once per row, where QFETCH reads the row's values by column name. A column's name and type
// must therefore agree in both.
class TestJpeg : public QObject {
    Q_OBJECT
private slots:
    void corpusReadsAsQtReadsIt_data();
    void corpusReadsAsQtReadsIt();
    void bandsOnSeveralThreadsMatchOneDecoder_data();
    void bandsOnSeveralThreadsMatchOneDecoder();
    void bandsCoverThePictureOnBlockRows();
    void restartBandsDecodeAsLibjpegDoes_data();
    void restartBandsDecodeAsLibjpegDoes();
    void restartBandsStartBelowAnIntervalStart();
    void damagedRestartMarkersFallBackToTheBands_data();
    void damagedRestartMarkersFallBackToTheBands();
    void randomRestartFilesDecodeAsOneDecoder();
    void smallAndMultiScanPicturesUseOneDecoder();
    void embeddedProfileIsAttachedAndShownInSrgb_data();
    void embeddedProfileIsAttachedAndShownInSrgb();
    void damagedFilesArePaddedAsQtPadsThem_data();
    void damagedFilesArePaddedAsQtPadsThem();
    void decodeBeyondTheBudgetIsRefused();
    void aSuppliedPictureIsFilledInPlace();
    void theRegistryTriesOurReaderFirst();
    void colourModelsItLeavesAreReadByQt();
};

void TestJpeg::corpusReadsAsQtReadsIt_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("mustRead");
    int rows = 0;
    // Only files under the valid folder must read. Those under the broken one may be refused, but
    // whatever we do show of them is still compared.
    for (const QString &folder : {QStringLiteral("valid"), QStringLiteral("broken")}) {
        QDirIterator it(QStringLiteral(CORPUS_DIR "/") + folder,
                        {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QTest::newRow(qPrintable(folder + u'/' + it.fileName()))
                << path << (folder == QStringLiteral("valid"));
            ++rows;
        }
    }
    // With a wrong corpus path the test would have no rows and so check nothing; this makes it a
    // failure.
    if (rows == 0)
        qFatal("no JPEG files in the corpus at " CORPUS_DIR);
}

// The same pixels and the same colour space as Qt's reader, EXIF orientation not applied; the
// valid files all read.
void TestJpeg::corpusReadsAsQtReadsIt() {
    QFETCH(QString, path);
    QFETCH(bool, mustRead);
    const QByteArray file = readFile(path);
    QVERIFY(!file.isEmpty());
    const QImage ours = readOurs(file, 4);
    const QImage qt = readWithQt(file);
    if (mustRead)
        QVERIFY(!ours.isNull());
    // A refused broken file is done here, whatever Qt's reader makes of it. From this point on Qt
    // must have read the file as well, so showing a corpus file that Qt refuses counts as a
    // failure.
    if (ours.isNull())
        return;
    QVERIFY(!qt.isNull());
    QCOMPARE(ours.format(), QImage::Format_RGB32);
    QCOMPARE(ours, qt);
    QCOMPARE(ours.colorSpace(), qt.colorSpace());
}

// The samplings vary the height of a row of MCUs, on which bands are cut: 8 rows when the first
// component is sampled once vertically, 16 for twice, 32 for four times. Odd sizes leave part of
// an MCU at the right and bottom edges.
void TestJpeg::bandsOnSeveralThreadsMatchOneDecoder_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("4:2:0 colour of an odd size") << encoded(fixture(1001, 773, Model::YCbCr));
    QTest::newRow("4:2:2 colour") << encoded(fixture(640, 901, Model::YCbCr, 2, 1));
    QTest::newRow("4:4:0 colour") << encoded(fixture(517, 900, Model::YCbCr, 1, 2));
    QTest::newRow("4:4:4 colour") << encoded(fixture(600, 611, Model::YCbCr, 1, 1));
    QTest::newRow("4:1:1 colour") << encoded(fixture(803, 600, Model::YCbCr, 4, 1));
    // An MCU is 32 rows high here, so 997 rows make 32 rows of MCUs, and the last holds just 5
    // rows of the picture (997 - 31 * 32).
    QTest::newRow("colour sampled 1x4") << encoded(fixture(300, 997, Model::YCbCr, 1, 4));
    JpegFixture restarts = fixture(700, 650, Model::YCbCr);
    restarts.restartRows = 3;
    QTest::newRow("4:2:0 colour with restart markers") << encoded(restarts);
    QTest::newRow("grey") << encoded(fixture(733, 800, Model::Grey));
    QTest::newRow("RGB stored as RGB") << encoded(fixture(500, 700, Model::Rgb, 1, 1));
    QTest::newRow("Adobe CMYK") << encoded(fixture(500, 650, Model::AdobeCmyk, 1, 1));
    QTest::newRow("Adobe YCCK subsampled") << encoded(fixture(500, 650, Model::AdobeYcck));
    QTest::newRow("Adobe CMYK with a restart marker every row")
        << encoded(withRestarts(fixture(500, 650, Model::AdobeCmyk, 1, 1), 1));
    JpegFixture progressive = fixture(640, 480, Model::YCbCr);
    progressive.progressive = true;
    QTest::newRow("progressive 4:2:0") << encoded(progressive);
}

// Bands decoded apart and put together are the one-decoder decode, which is Qt's reader's.
void TestJpeg::bandsOnSeveralThreadsMatchOneDecoder() {
    QFETCH(QByteArray, file);
    const QImage one = readOurs(file, 1);
    QVERIFY(!one.isNull());
    // Tying the one-decoder picture to Qt's first keeps an error common to all decoder counts from
    // passing the loop below.
    QCOMPARE(one, readWithQt(file));
    // 40 is more than some of these pictures can use: 480 rows at 16 to an MCU make only 30 rows
    // of MCUs to hand out.
    for (const int decoders : {2, 3, 5, 8, 40}) {
        const QImage bands = readOurs(file, decoders);
        QVERIFY2(bands == one, qPrintable(QStringLiteral("%1 decoders").arg(decoders)));
    }
}

// Whatever the count asked for, the bands must follow one another without gap or overlap, hold at
// least one row each, start on a block row and end exactly at the picture's height. Decoders write
// their bands apart, so a gap would leave rows unfilled.
void TestJpeg::bandsCoverThePictureOnBlockRows() {
    for (const int unit : {8, 16, 32}) {
        for (const int height : {1, 7, 16, 17, 100, 4000, 4001}) {
            for (const int decoders : {1, 2, 3, 8, 15, 1000}) {
                JpegFacts facts;
                facts.width = 100;
                facts.height = height;
                facts.rowsPerBlockRow = unit;
                const std::vector<JpegRowRange> bands = jpegBands(facts, decoders);
                const QString where = QStringLiteral("unit %1 height %2 decoders %3")
                                          .arg(unit)
                                          .arg(height)
                                          .arg(decoders);
                QVERIFY2(!bands.empty() && int(bands.size()) <= decoders, qPrintable(where));
                // No more bands than block rows: 17 rows in units of 16 make (17 + 15) / 16 = 2,
                // so even 1000 decoders get two bands at most.
                QVERIFY2(int(bands.size()) <= (height + unit - 1) / unit, qPrintable(where));
                int next = 0;
                for (const JpegRowRange &band : bands) {
                    QVERIFY2(band.firstRow == next && band.endRow > band.firstRow,
                             qPrintable(where));
                    QVERIFY2(band.firstRow % unit == 0, qPrintable(where));
                    next = band.endRow;
                }
                // The last band ends at the height itself and not at the end of its block row: 17
                // and not 32 for a height of 17 in units of 16.
                QVERIFY2(next == height, qPrintable(where));
            }
        }
    }
}

void TestJpeg::restartBandsDecodeAsLibjpegDoes_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("4:2:0 of an odd size, a marker every row of MCUs")
        << encoded(withRestarts(fixture(1001, 773, Model::YCbCr), 1));
    QTest::newRow("4:2:0, a marker every three rows")
        << encoded(withRestarts(fixture(999, 1001, Model::YCbCr), 3));
    // 1001 pixels make 63 MCUs a row. Row r starts at MCU 63 * r, which is a multiple of 5 when r
    // is, so decoders can start on rows 5, 10, 15 and so on.
    QTest::newRow("4:2:0, a marker every 5 MCUs, which starts a row every fifth row")
        << encoded(withRestarts(fixture(1001, 773, Model::YCbCr), 0, 5));
    QTest::newRow("4:2:0, a marker after every MCU")
        << encoded(withRestarts(fixture(517, 611, Model::YCbCr), 0, 1));
    // A row has 40 MCUs here, so an interval of 7 meets the start of a row on each seventh row, at
    // MCU 280 first.
    QTest::newRow("4:2:2, a marker every 7 MCUs")
        << encoded(withRestarts(fixture(640, 901, Model::YCbCr, 2, 1), 0, 7));
    QTest::newRow("4:2:2 of an odd size, every row")
        << encoded(withRestarts(fixture(641, 899, Model::YCbCr, 2, 1), 1));
    QTest::newRow("4:4:0, every row")
        << encoded(withRestarts(fixture(517, 900, Model::YCbCr, 1, 2), 1));
    QTest::newRow("4:4:4, every row")
        << encoded(withRestarts(fixture(600, 611, Model::YCbCr, 1, 1), 1));
    QTest::newRow("colour sampled 1x4, every two rows")
        << encoded(withRestarts(fixture(300, 997, Model::YCbCr, 1, 4), 2));
    QTest::newRow("grey of an odd size, every row")
        << encoded(withRestarts(fixture(733, 801, Model::Grey), 1));
    // With a single component an MCU is one block. 250 pixels make 32 blocks a row, so an interval
    // of 3 meets a row's start on each third row, at block 96 first.
    QTest::newRow("grey, a marker every 3 blocks")
        << encoded(withRestarts(fixture(250, 300, Model::Grey), 0, 3));
    QTest::newRow("RGB stored as RGB, every row")
        << encoded(withRestarts(fixture(500, 700, Model::Rgb, 1, 1), 1));
    QTest::newRow("4:2:0 of 2 megapixels, every row, worth several decoders by default")
        << encoded(withRestarts(fixture(1601, 1307, Model::YCbCr), 1));
}

// Decoders that start at restart markers, and the registry's load, give every pixel of
// libjpeg-turbo's decode of the whole file on one decompressor.
void TestJpeg::restartBandsDecodeAsLibjpegDoes() {
    QFETCH(QByteArray, file);
    const QImage reference = DecodeJpegWithLibjpeg(file);
    QVERIFY(!reference.isNull());
    // One decoder gets no restart bands, so the count of 1 in the loop below tests the plain
    // decode of the whole file.
    QVERIFY(restartBandsOf(file, 1).empty());
    for (const int decoders : {1, 2, 3, 8}) {
        const QString where = QStringLiteral("%1 decoders").arg(decoders);
        // Without this check the pixels could match because the reader had quietly gone back to
        // ordinary bands, and the restart path would go untested.
        if (decoders > 1)
            QVERIFY2(restartBandsOf(file, decoders).size() >= 2, qPrintable(where));
        QVERIFY2(readOurs(file, decoders) == reference, qPrintable(where));
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The registry decides the number of decoders itself, so this covers the default choice as
    // well as the counts set above.
    QCOMPARE(TBitmapCodecManager::LoadFromFile(writeTemporary(dir, QStringLiteral("r.jpg"), file)),
             reference);
}

// A band after the first begins to decode one block row above the rows it delivers, and that
// earlier row has to begin right at a restart marker. Smooth vertical upsampling blends in the
// chroma line above, so without the extra row the band's first pixels could differ from a whole
// decode.
void TestJpeg::restartBandsStartBelowAnIntervalStart() {
    for (const int unit : {8, 16, 32}) {
        for (const int mcusPerRow : {1, 7, 63, 64}) {
            for (const int interval : {1, 3, 5, 63, 64, 128, 1000}) {
                for (const int decoders : {2, 3, 8, 40}) {
                    JpegFacts facts;
                    facts.width = 100;
                    facts.height = 1999;
                    facts.rowsPerBlockRow = unit;
                    facts.restartInterval = interval;
                    facts.mcusPerBlockRow = mcusPerRow;
                    const int blockRows = (facts.height + unit - 1) / unit;
                    facts.mcus = int64_t(mcusPerRow) * blockRows;
                    const std::vector<JpegRowRange> bands = jpegRestartBands(facts, decoders);
                    const QString where =
                        QStringLiteral("unit %1, %2 MCUs a row, interval %3, %4 decoders")
                            .arg(unit)
                            .arg(mcusPerRow)
                            .arg(interval)
                            .arg(decoders);
                    // No bands is a valid answer. With 1 MCU a row, units of 8 make 250 block rows
                    // and so 250 MCUs, and an interval of 1000 never ends inside the picture.
                    if (bands.empty())
                        continue;
                    QVERIFY2(bands.size() >= 2 && int(bands.size()) <= decoders, qPrintable(where));
                    QVERIFY2(bands.front().firstRow == 0 && bands.front().inputFirstRow == 0 &&
                                 bands.back().endRow == facts.height,
                             qPrintable(where));
                    // The even share of block rows, rounded up: 250 rows over 3 bands give 84. A
                    // band may be at most twice that plus one block row, here 2 * 84 * 8 + 8 =
                    // 1352 picture rows, so that uneven marker positions do not leave one decoder
                    // with most of the work.
                    const int share = (blockRows + int(bands.size()) - 1) / int(bands.size());
                    for (size_t k = 0; k < bands.size(); ++k) {
                        const JpegRowRange &band = bands[k];
                        QVERIFY2(band.endRow > band.firstRow, qPrintable(where));
                        QVERIFY2(band.endRow - band.firstRow <= 2 * share * unit + unit,
                                 qPrintable(where));
                        if (k == 0)
                            continue;
                        QVERIFY2(band.firstRow == bands[k - 1].endRow, qPrintable(where));
                        QVERIFY2(band.inputFirstRow == band.firstRow - unit, qPrintable(where));
                        // The first MCU to be decoded must be a multiple of the interval. With 7
                        // MCUs a row and an interval of 3, block row 3 qualifies, as it starts at
                        // MCU 21, while row 2 starts at 14 and does not.
                        QVERIFY2(int64_t(band.inputFirstRow / unit) * mcusPerRow % interval == 0,
                                 qPrintable(where));
                    }
                }
            }
        }
    }
    // An interval that starts no row but the first leaves no bands to start there.
    JpegFacts facts;
    facts.width = 1000;
    facts.height = 800;
    facts.rowsPerBlockRow = 16;
    facts.restartInterval = 1000;
    facts.mcusPerBlockRow = 63;
    // 800 rows make 50 block rows, 3150 MCUs in all. The first multiple of 63 that is also one of
    // 1000 is 63000, far past the end.
    facts.mcus = 63 * 50;
    QVERIFY(jpegRestartBands(facts, 8).empty());
    QCOMPARE(jpegRestartDecoderCount(facts, 8), 0);
    // Now each block row starts an interval, so the answer of 0 comes from the single decoder and
    // not from the markers.
    facts.restartInterval = 63;
    QCOMPARE(jpegRestartDecoderCount(facts, 1), 0);
    // With several scans the data of one block row is spread over the file, so a marker in one
    // scan is no place to decode the finished row from.
    facts.multiScan = true;
    QVERIFY(jpegRestartBands(facts, 8).empty());
}

void TestJpeg::damagedRestartMarkersFallBackToTheBands_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("fromRestarts");
    const QByteArray whole = encoded(withRestarts(fixture(1001, 773, Model::YCbCr), 1));
    const QList<qsizetype> markers = restartMarkers(whole);
    // 773 rows make 49 rows of MCUs, with a marker between each two. Marker k in the list stands
    // before row k + 1 and carries the number k % 8. The offsets hold for the whole file only, so
    // each variant below edits a copy of its own.
    QVERIFY(markers.size() == 48);
    QByteArray removed = whole;
    removed.remove(markers[20], 2);
    QTest::newRow("a marker removed") << removed << false;
    QByteArray swapped = whole;
    std::swap(swapped[markers[20] + 1], swapped[markers[21] + 1]);
    QTest::newRow("two markers swapped") << swapped << false;
    QByteArray renumbered = whole;
    // Marker 30 should carry 30 % 8 = 6 and now carries 33 % 8 = 1.
    renumbered[markers[30] + 1] = char(0xD0 + (30 + 3) % 8);
    QTest::newRow("a marker out of order") << renumbered << false;
    QByteArray extra = whole;
    // Marker 10 carries 2, so the added 3 is the number expected next. It is the real 3 after it
    // that breaks the sequence.
    extra.insert(markers[10] + 2, "\xFF\xD3", 2);
    QTest::newRow("a marker too many") << extra << false;
    QByteArray dnl = whole;
    // The height given is 0x0305, or 773, the same as in the frame header: the extra segment alone
    // makes the difference. It goes before the two bytes of the end marker.
    dnl.insert(dnl.size() - 2, QByteArray("\xFF\xDC\x00\x04\x03\x05", 6));
    QTest::newRow("a DNL after the data") << dnl << false;
    QByteArray foreign = whole;
    // The literal is split because a and b are hex digits and would otherwise be read as part of
    // the escape before them. The length of 4 counts its own two bytes and these two letters.
    foreign.insert(markers[40], QByteArray("\xFF\xFE\x00\x04"
                                           "ab",
                                           6));
    QTest::newRow("a comment between two intervals") << foreign << false;
    QTest::newRow("cut in the middle") << whole.left(whole.size() / 2) << false;
    QTest::newRow("cut before the end marker") << whole.left(whole.size() - 2) << false;
    QByteArray heightInDnl = dnl;
    const qsizetype frame = heightInDnl.indexOf("\xFF\xC0");
    // The height is the two bytes after the marker, the segment's length and the precision. Zero
    // there means that a DNL segment gives the height later.
    heightInDnl[frame + 5] = 0;
    heightInDnl[frame + 6] = 0;
    QTest::newRow("the height left to a DNL") << heightInDnl << false;
    // Damage inside an interval, the markers intact, stays in that interval.
    QByteArray garbledInterval = whole;
    // The remainder by 255 is at most 254, so the new bytes hold no 0xFF and cannot begin a
    // marker. The interval has to be longer than 240 bytes, or the next marker would be
    // overwritten.
    for (qsizetype i = markers[25] + 40; i < markers[25] + 240; ++i)
        garbledInterval[i] = char((i * 37) % 255);
    QTest::newRow("garbled data inside an interval") << garbledInterval << true;
    QByteArray shortInterval = whole;
    // Half the distance to the next marker goes, from just behind marker 12, so both markers stay
    // and the data between them runs out early.
    shortInterval.remove(markers[12] + 2, (markers[13] - markers[12]) / 2);
    QTest::newRow("an interval cut short") << shortInterval << true;
    QByteArray longInterval = whole;
    longInterval.insert(markers[33], QByteArray(300, '\x55'));
    QTest::newRow("an interval with data to spare") << longInterval << true;
}

// What the markers do not vouch for is decoded by the bands that read the data before them,
// as before; damage the markers fence in is decoded from them, as libjpeg decodes it.
void TestJpeg::damagedRestartMarkersFallBackToTheBands() {
    QFETCH(QByteArray, file);
    QFETCH(bool, fromRestarts);
    const QImage one = readOurs(file, 1);
    const QImage reference = DecodeJpegWithLibjpeg(file);
    // libjpeg gives up on a frame header with height 0, so that row has no reference and just the
    // decoder counts are compared with each other.
    if (!reference.isNull())
        QCOMPARE(one, reference);
    for (const int decoders : {2, 3, 8}) {
        const QString where = QStringLiteral("%1 decoders").arg(decoders);
        // The list must be empty exactly when the row says the markers are not to be used; this
        // checks the path taken, the next line its pixels.
        QVERIFY2(restartBandsOf(file, decoders).empty() != fromRestarts, qPrintable(where));
        QVERIFY2(readOurs(file, decoders) == one, qPrintable(where));
    }
}

// Random sizes, samplings and restart intervals, whole and with random damage in the data:
// decoders from restart markers give what one decoder gives, libjpeg-turbo's own decode for the
// whole files.
void TestJpeg::randomRestartFilesDecodeAsOneDecoder() {
    // The seed is new on each run, and it is logged and put into the failure messages, so that a
    // failing file can be made again by setting it here.
    const quint32 seed = QRandomGenerator::system()->generate();
    qInfo("random seed %u", seed);
    QRandomGenerator random(seed);
    const int samplings[][2] = {{2, 2}, {2, 1}, {1, 2}, {1, 1}, {4, 1}, {1, 4}};
    int fromRestarts = 0;
    for (int n = 0; n < 40; ++n) {
        const bool grey = random.bounded(7) == 0;
        const int *sampling = samplings[random.bounded(6)];
        JpegFixture f = fixture(int(random.bounded(1, 500)), int(random.bounded(1, 500)),
                                grey ? Model::Grey : Model::YCbCr, sampling[0], sampling[1]);
        f.quality = int(random.bounded(50, 100));
        if (random.bounded(2))
            f.restartRows = int(random.bounded(1, 4));
        else
            f.restartMcus = int(random.bounded(1, 40));
        QByteArray file = encoded(f);
        const bool damaged = n % 2 == 1;
        if (damaged) {
            // The scan header with its marker takes 14 bytes for three components and 10 for one,
            // so 20 bytes on is past it and in the data. The two bytes kept free at the end leave
            // the end marker whole; the loop's condition covers files too small to have data
            // there.
            const qsizetype scan = file.indexOf("\xFF\xDA") + 20;
            for (int k = int(random.bounded(1, 8)); k > 0 && file.size() > scan + 2; --k) {
                const qsizetype at =
                    scan + qsizetype(random.bounded(quint32(file.size() - scan - 2)));
                file[at] = char(random.bounded(256));
            }
        }
        const QString where = QStringLiteral("seed %1, file %2: %3 x %4%5")
                                  .arg(seed)
                                  .arg(n)
                                  .arg(f.width)
                                  .arg(f.height)
                                  .arg(damaged ? QStringLiteral(", damaged") : QString());
        const QImage one = readOurs(file, 1);
        // Damaged files are compared between decoder counts only, where a common refusal counts as
        // agreement.
        if (!damaged)
            QVERIFY2(!one.isNull() && one == DecodeJpegWithLibjpeg(file), qPrintable(where));
        for (const int decoders : {2, 3, 7}) {
            fromRestarts += restartBandsOf(file, decoders).empty() ? 0 : 1;
            QVERIFY2(readOurs(file, decoders) == one, qPrintable(where));
        }
    }
    // Of the 120 decodes with several decoders more than 20 must have started at markers;
    // otherwise the loop would mostly have compared the ordinary path with itself.
    QVERIFY(fromRestarts > 20);
}

void TestJpeg::smallAndMultiScanPicturesUseOneDecoder() {
    JpegFacts photo;
    photo.width = 6000;
    photo.height = 4000;
    photo.rowsPerBlockRow = 16;
    QCOMPARE(jpegDecoderCount(photo, 1), 1);
    // No more decoders than usable cores: on two, two.
    QCOMPARE(jpegDecoderCount(photo, 2), 2);
    const int many = jpegDecoderCount(photo, 15);
    // The count asked for is an upper limit, so the exact number is left open here; 24 megapixels
    // must merely be worth more than two.
    QVERIFY(many > 2 && many <= 15);
    JpegFacts small = photo;
    small.width = 640;
    small.height = 480;
    QCOMPARE(jpegDecoderCount(small, 15), 1);
    JpegFacts progressive = photo;
    progressive.multiScan = true;
    QCOMPARE(jpegDecoderCount(progressive, 15), 1);
}

void TestJpeg::embeddedProfileIsAttachedAndShownInSrgb_data() {
    const QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    QVERIFY(profile.size() > 100);
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::newRow("in one chunk") << QList<QByteArray>{profile};
    const qsizetype third = profile.size() / 3;
    // The last chunk has no length given and takes the remainder: 560 bytes would be split into
    // 186, 186 and 188.
    QTest::newRow("in three chunks") << QList<QByteArray>{
        profile.left(third), profile.mid(third, third), profile.mid(2 * third)};
}

// The profile, whole or in chunks, becomes the picture's colour space, and the registry's
// load shows the picture converted to sRGB as it does Qt's reader's.
void TestJpeg::embeddedProfileIsAttachedAndShownInSrgb() {
    QFETCH(QList<QByteArray>, chunks);
    JpegFixture f = fixture(1200, 900, Model::YCbCr);
    f.iccChunks = chunks;
    const QByteArray file = encoded(f);
    const QImage ours = readOurs(file, 3);
    QVERIFY(!ours.isNull());
    QCOMPARE(ours.colorSpace(), QColorSpace(QColorSpace::AdobeRgb));
    const QImage qt = readWithQt(file);
    QCOMPARE(ours.colorSpace(), qt.colorSpace());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QImage shown =
        TBitmapCodecManager::LoadFromFile(writeTemporary(dir, QStringLiteral("p.jpg"), file));
    // Qt's picture is converted here the way the registry is expected to convert ours, so equality
    // covers both the decode and the conversion.
    QImage expected = qt;
    expected.convertToColorSpace(QColorSpace::SRgb);
    QCOMPARE(shown.colorSpace(), QColorSpace(QColorSpace::SRgb));
    QCOMPARE(shown, expected);
}

void TestJpeg::damagedFilesArePaddedAsQtPadsThem_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("mustRead");
    const QByteArray whole = encoded(fixture(1000, 800, Model::YCbCr));
    const QByteArray progressive = [] {
        JpegFixture f = fixture(800, 600, Model::YCbCr);
        f.progressive = true;
        return EncodeJpeg(f);
    }();
    QTest::newRow("cut at a tenth") << whole.left(whole.size() / 10) << true;
    QTest::newRow("cut in the middle") << whole.left(whole.size() / 2) << true;
    // Takes off the two-byte end marker and the last byte of data.
    QTest::newRow("cut just before the end") << whole.left(whole.size() - 3) << true;
    QTest::newRow("progressive cut in the middle")
        << progressive.left(progressive.size() / 2) << true;
    QTest::newRow("garbled data in the middle") << garbled(whole) << false;
    QByteArray endMarker = whole;
    endMarker.insert(endMarker.size() / 2, "\xFF\xD9", 2);
    QTest::newRow("an end marker in the middle") << endMarker << false;
    QTest::newRow("only the start marker") << QByteArray("\xFF\xD8\xFF", 3) << false;
    QTest::newRow("headers only") << whole.left(300) << false;
}

// No crash, no hang; a truncated file shows the part that is there, padded, as Qt's reader
// shows it. Where both show a damaged file they show the same picture (Qt's reader also fails
// some files whose pixels it decoded, on a bad marker after them; ours shows those), and bands
// show what one decoder shows.
void TestJpeg::damagedFilesArePaddedAsQtPadsThem() {
    QFETCH(QByteArray, file);
    QFETCH(bool, mustRead);
    const QImage ours = readOurs(file, 5);
    // Two null pictures are equal, so five decoders and one must also agree on refusing a file.
    QCOMPARE(ours, readOurs(file, 1));
    const QImage qt = readWithQt(file);
    if (mustRead) {
        QVERIFY(!ours.isNull());
        QVERIFY(!qt.isNull());
    }
    if (!ours.isNull() && !qt.isNull())
        QCOMPARE(ours, qt);
}

void TestJpeg::decodeBeyondTheBudgetIsRefused() {
    const QByteArray file = encoded(fixture(1000, 1000, Model::YCbCr));
    {
        // The 4 MB picture alone is within 4 MB; with the file and the decoders' buffers it
        // is not.
        const AllocationLimitScope limit(4);
        // 1000 x 1000 pixels of 4 bytes take 4,000,000 of the 4,194,304 bytes allowed, which
        // leaves about 190 KB for everything else.
        QVERIFY(readOurs(file, 1).isNull());
        QVERIFY(readOurs(file, 4).isNull());
    }
    {
        const AllocationLimitScope limit(16);
        QVERIFY(!readOurs(file, 4).isNull());
    }
    // A file larger than the budget is refused for its own bytes, before it is read.
    JpegFixture large = fixture(2000, 1600, Model::YCbCr, 1, 1);
    // Full quality and unsubsampled chroma make the grain costly enough for the file to pass 1 MB,
    // which the check below confirms before the limit is set.
    large.quality = 100;
    const QByteArray largeFile = encoded(large);
    QVERIFY(largeFile.size() > 1024 * 1024);
    const AllocationLimitScope limit(1);
    QBuffer buffer;
    buffer.setData(largeFile);
    buffer.open(QIODevice::ReadOnly);
    JpegHandler handler;
    handler.setDevice(&buffer);
    QVERIFY(handler.canRead());
    QImage image;
    QVERIFY(!handler.read(&image));
    QCOMPARE(handler.failure().kind(), DecodeFailure::Kind::OverBudget);
    QVERIFY2(
        handler.failure().text().contains(
            QStringLiteral("file %1,").arg((largeFile.size() + 1024 * 1024 - 1) / (1024 * 1024))),
        qPrintable(handler.failure().text()));
    QCOMPARE(buffer.pos(), 0);
}

// As Qt's readers do, and as the registry relies on to decode into a buffer of its choice.
void TestJpeg::aSuppliedPictureIsFilledInPlace() {
    const QByteArray file = encoded(fixture(640, 480, Model::YCbCr));
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    JpegHandler handler;
    handler.setDevice(&buffer);
    QVERIFY(handler.canRead());
    QCOMPARE(handler.option(QImageIOHandler::Size).toSize(), QSize(640, 480));
    QCOMPARE(handler.option(QImageIOHandler::ImageFormat).value<QImage::Format>(),
             QImage::Format_RGB32);
    QImage image(640, 480, QImage::Format_RGB32);
    // constBits does not detach the picture, whereas bits could; the same address after the read
    // shows that the pixels went into this buffer and no new one was allocated.
    const uchar *before = image.constBits();
    QVERIFY(handler.read(&image));
    QCOMPARE(image.constBits(), before);
    QCOMPARE(image, readWithQt(file));
}

// A file only our reader shows loads, so the .jpg and .jpeg rows try it before Qt's.
void TestJpeg::theRegistryTriesOurReaderFirst() {
    const QByteArray file = garbled(encoded(fixture(1000, 800, Model::YCbCr)));
    // The test rests on Qt failing here. If Qt read the file too, a successful load would not tell
    // which reader had been tried first.
    QVERIFY(readWithQt(file).isNull());
    const QImage ours = readOurs(file, 1);
    QVERIFY(!ours.isNull());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The two names cover both extensions, one of them in capitals.
    for (const QString &name : {QStringLiteral("g.jpg"), QStringLiteral("g.JPEG")})
        QCOMPARE(TBitmapCodecManager::LoadFromFile(writeTemporary(dir, name, file)), ours);
}

// A CMYK file without Adobe's marker is refused by our reader and read by Qt's behind it.
void TestJpeg::colourModelsItLeavesAreReadByQt() {
    const QByteArray file = encoded(fixture(300, 200, Model::PlainCmyk, 1, 1));
    // Our refusal has to be certain first, so that the load below can be put down to the reader
    // behind it.
    QVERIFY(readOurs(file, 1).isNull());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QImage shown =
        TBitmapCodecManager::LoadFromFile(writeTemporary(dir, QStringLiteral("c.jpeg"), file));
    QCOMPARE(shown, readWithQt(file));
}

// The test class is defined in this source file and not in a header, so its moc output is included
// at the end.
QTEST_MAIN(TestJpeg)
#include "tst_jpeg.moc"
