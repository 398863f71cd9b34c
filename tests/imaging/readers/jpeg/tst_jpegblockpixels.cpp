/*
 * Checks the conversion from quantised JPEG coefficients to 32-bit pixels against libjpeg's own
 * decode, pixel for pixel. A fixture is encoded, libjpeg hands over its coefficients, our
 * conversion turns them into a picture in one or several bands, and the first pixel that differs
 * from libjpeg's decode of the same file is reported. Where a test changes coefficients and still
 * wants a reference, it writes them into a new file and reads that back, so that both sides start
 * from the same data. The remaining tests expect a refusal, either of the picture's layout or of
 * its values and rows.
 */
#include "jpegblockpixels.h"
#include "jpegfixture.h"

#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>

#include <cstring>
#include <functional>

namespace {

using Model = JpegFixture::Model;
using Change = std::function<void(JpegCoefficientPicture &)>;

// Our pixels of the picture, decoded in the bands that start at the given rows (the first at
// 0); null when a band fails.
QImage decodeOurs(const JpegCoefficientPicture &picture, const QList<int> &bandStarts = {0}) {
    QImage image(picture.width, picture.height, QImage::Format_RGB32);
    // The fill gives rows that no band writes a colour of their own, so that a gap shows up as a
    // difference and not as chance memory.
    image.fill(Qt::magenta);
    for (qsizetype i = 0; i < bandStarts.size(); ++i) {
        const int first = bandStarts[i];
        // The starts must ascend from 0. A band ends where the next one starts, the last at the
        // picture's height; the pointer passed is that of the band's own first row, not the
        // picture's.
        const int end = i + 1 < bandStarts.size() ? bandStarts[i + 1] : picture.height;
        if (!jpegPixelsFromCoefficients(picture, first, end, image.scanLine(first),
                                        image.bytesPerLine()))
            return QImage();
    }
    return image;
}

// Where two pictures first differ, for the failure message; empty when they are the same.
QByteArray firstDifference(const QImage &ours, const QImage &theirs) {
    // Two null pictures count as a difference, so a comparison cannot pass because both decodes
    // failed.
    if (ours.isNull() || theirs.isNull())
        return ours.isNull() ? "ours is null" : "libjpeg's is null";
    if (ours.size() != theirs.size())
        return "sizes differ";
    for (int y = 0; y < ours.height(); ++y) {
        const auto *a = reinterpret_cast<const quint32 *>(ours.constScanLine(y));
        const auto *b = reinterpret_cast<const quint32 *>(theirs.constScanLine(y));
        for (int x = 0; x < ours.width(); ++x)
            if ((a[x] | 0xff000000u) != (b[x] | 0xff000000u) || (a[x] >> 24) != 0xff)
                return QByteArray("at ") + QByteArray::number(x) + "," + QByteArray::number(y) +
                       ": ours " + QByteArray::number(a[x], 16) + ", libjpeg's " +
                       QByteArray::number(b[x], 16);
    }
    return QByteArray();
}

// Bands of 1, 7, 2, 13, 5 and 16 rows in turn: they start on odd rows, inside blocks and on
// block edges.
QList<int> unevenBands(int height) {
    static const int heights[] = {1, 7, 2, 13, 5, 16};
    QList<int> starts;
    // A height of 30 gives the starts 0, 1, 8, 10, 23 and 28; the last band is then cut to 2 rows
    // by the caller. The list of heights starts again after six bands.
    for (int row = 0, i = 0; row < height; row += heights[i++ % 6])
        starts.append(row);
    return starts;
}

struct Layout {
    const char *name;
    Model model;
    int h;
    int v;
};

// Tests take 4:2:0 as layouts[4] and draw a random layout from the first five, so a change of
// order or number has to be carried over there.
const Layout layouts[] = {{"grey", Model::Grey, 1, 1},
                          {"4:4:4", Model::YCbCr, 1, 1},
                          {"4:2:2", Model::YCbCr, 2, 1},
                          {"4:4:0", Model::YCbCr, 1, 2},
                          {"4:2:0", Model::YCbCr, 2, 2}};

JpegFixture fixtureOf(const Layout &layout, int width, int height, int quality, bool progressive) {
    JpegFixture f;
    f.width = width;
    f.height = height;
    f.model = layout.model;
    f.hSampling = layout.h;
    f.vSampling = layout.v;
    f.quality = quality;
    f.progressive = progressive;
    return f;
}

QByteArray encoded(const JpegFixture &f) {
    const QByteArray bytes = EncodeJpeg(f);
    if (bytes.isEmpty())
        qFatal("libjpeg could not write the fixture");
    return bytes;
}

// For files the test made itself, where a failure is an error of the setup. The corpus test calls
// ReadJpegCoefficients directly, because there a failure just means skipping the file.
JpegCoefficientPicture coefficientsOf(const QByteArray &file) {
    JpegCoefficientPicture picture;
    if (!ReadJpegCoefficients(file, &picture))
        qFatal("libjpeg could not read the fixture's coefficients");
    return picture;
}

} // namespace

// Test data columns keep their values by metatype, so both types used as columns are declared
// here.
Q_DECLARE_METATYPE(JpegFixture)
Q_DECLARE_METATYPE(Change)

class TestJpegBlockPixels : public QObject {
    Q_OBJECT

private slots:
    void matchesLibjpeg_data();
    void matchesLibjpeg();
    void matchesLibjpegAtRandomSizes();
    void matchesLibjpegOnTheCorpus();
    void valuesLibjpegAgreesOnMatchIt_data();
    void valuesLibjpegAgreesOnMatchIt();
    void valuesPastTheAgreedRangeAreRefused_data();
    void valuesPastTheAgreedRangeAreRefused();
    void hostileValuesAreRefusedOrMatch();
    void unsupportedPicturesAreRefused_data();
    void unsupportedPicturesAreRefused();
};

void TestJpegBlockPixels::matchesLibjpeg_data() {
    QTest::addColumn<JpegFixture>("fixture");
    // Widths 3 and 4 leave the chroma 2 samples wide, which libjpeg upsamples by repetition.
    const QSize sizes[] = {{1, 1}, {1, 17},  {17, 1},   {3, 5},  {4, 4},
                           {5, 9}, {33, 31}, {127, 65}, {200, 3}};
    // 5 layouts, 9 sizes, 3 qualities and 2 codings make 270 rows.
    for (const Layout &layout : layouts)
        for (const QSize size : sizes)
            for (const int quality : {50, 95, 100})
                for (const bool progressive : {false, true})
                    QTest::addRow("%s %dx%d at quality %d, %s", layout.name, size.width(),
                                  size.height(), quality, progressive ? "progressive" : "baseline")
                        << fixtureOf(layout, size.width(), size.height(), quality, progressive);
}

// The whole picture at once and in uneven bands, pixel for pixel as libjpeg decodes the file.
void TestJpegBlockPixels::matchesLibjpeg() {
    QFETCH(JpegFixture, fixture);
    const QByteArray file = encoded(fixture);
    const JpegCoefficientPicture picture = coefficientsOf(file);
    QVERIFY(jpegPixelsSupported(picture));
    const QImage theirs = DecodeJpegWithLibjpeg(file);
    QCOMPARE(firstDifference(decodeOurs(picture), theirs), QByteArray());
    // The uneven bands start inside blocks, so rows next to a seam must come out the same whether
    // or not their neighbours belong to the same call.
    QCOMPARE(firstDifference(decodeOurs(picture, unevenBands(fixture.height)), theirs),
             QByteArray());
}

void TestJpegBlockPixels::matchesLibjpegAtRandomSizes() {
    // A new seed for each run, logged so that a failure can be repeated with it.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    for (int round = 0; round < 60; ++round) {
        const Layout &layout = layouts[random.bounded(5)];
        const JpegFixture fixture =
            fixtureOf(layout, 1 + random.bounded(300), 1 + random.bounded(300),
                      20 + random.bounded(81), random.bounded(2) == 1);
        const QByteArray file = encoded(fixture);
        const JpegCoefficientPicture picture = coefficientsOf(file);
        QList<int> starts = {0};
        // Each start is at least one past the last and at most the final row: after 3, a height of
        // 10 allows 4 to 9. So no band is empty, and there are 12 at most.
        while (starts.last() < fixture.height - 1 && starts.size() < 12)
            starts.append(starts.last() + 1 +
                          random.bounded(std::max(1, fixture.height - 1 - starts.last())));
        const QByteArray where = QByteArray(layout.name) + " " + QByteArray::number(fixture.width) +
                                 "x" + QByteArray::number(fixture.height) + " quality " +
                                 QByteArray::number(fixture.quality);
        const QByteArray difference =
            firstDifference(decodeOurs(picture, starts), DecodeJpegWithLibjpeg(file));
        QVERIFY2(difference.isEmpty(), (where + ": " + difference).constData());
    }
}

// Every JPEG file of the corpus that libjpeg reads as grey or YCbCr in a layout we take: the
// valid ones decode as libjpeg decodes them, the damaged ones too or are refused (their
// garbled blocks can leave the agreed range).
void TestJpegBlockPixels::matchesLibjpegOnTheCorpus() {
    int compared = 0, refused = 0;
    QDirIterator it(QStringLiteral(CORPUS_DIR), {"*.jpg", "*.jpeg"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile input(path);
        QVERIFY(input.open(QIODevice::ReadOnly));
        const QByteArray file = input.readAll();
        JpegCoefficientPicture picture;
        bool yccOrGrey = false;
        // Skips what libjpeg cannot read, what is neither YCbCr nor grey, and layouts the
        // conversion does not take. The order matters, as the flag and the picture are set by the
        // first call.
        if (!ReadJpegCoefficients(file, &picture, &yccOrGrey) || !yccOrGrey ||
            !jpegPixelsSupported(picture))
            continue;
        const QImage ours = decodeOurs(picture, unevenBands(picture.height));
        // A refusal is accepted for damaged files only. A valid file that gives null goes on to
        // the comparison below and fails there.
        if (ours.isNull() && path.contains(QStringLiteral("/broken/"))) {
            ++refused;
            continue;
        }
        const QByteArray difference = firstDifference(ours, DecodeJpegWithLibjpeg(file));
        QVERIFY2(difference.isEmpty(), qPrintable(path + ": " + difference));
        ++compared;
    }
    qInfo("%d files compared, %d damaged ones refused", compared, refused);
    // Everything could have been skipped or refused above, so a minimum of real comparisons is
    // asked for.
    QVERIFY(compared >= 10);
}

// Quantisation 1 everywhere, so that the coefficients are the dequantised values.
void unitQuantisation(JpegCoefficientPicture &picture) {
    for (JpegComponentCoefficients &c : picture.components)
        std::fill(std::begin(c.quantisation), std::end(c.quantisation), uint16_t(1));
}

// Each change is wrapped in Change because the stream operator takes a value's own type, and a
// bare lambda would not match the column.
void TestJpegBlockPixels::valuesLibjpegAgreesOnMatchIt_data() {
    QTest::addColumn<Change>("change");
    QTest::addRow("a first-pass value near 2^14") << Change([](auto &p) {
        unitQuantisation(p);
        int16_t *block = p.components[0].block(0, 0);
        std::fill(block, block + 64, int16_t(0));
        // The first pass's top left value is (2^13 * 1023 + 11363 * 2046) / 2^11: 15444.
        block[0] = 1023;
        // The value needed is 2046, but the file writer takes AC coefficients up to 1023 only, so
        // half of it is stored under a quantisation of 2.
        block[8] = 1023;
        p.components[0].quantisation[8] = 2;
    });
    QTest::addRow("flat blocks at both ends of the final range") << Change([](auto &p) {
        unitQuantisation(p);
        // (4 * 2 * dc + 16) >> 5 is 511 for the luma and -512 for the blue difference.
        for (int c = 0; c < 2; ++c) {
            JpegComponentCoefficients &k = p.components[size_t(c)];
            std::fill(k.blocks.begin(), k.blocks.end(), int16_t(0));
            // Blocks are 64 values apart, and this sets the first of each, the DC. With the same
            // DC throughout a component, the differences written after the first block are 0 and
            // stay within the writer's limit of 2047.
            for (size_t b = 0; b < k.blocks.size(); b += 64)
                k.blocks[b] = int16_t(c == 0 ? 2045 : -2047);
            k.quantisation[0] = 2;
        }
    });
    QTest::addRow("strong random coefficients at quantisation 1") << Change([](auto &p) {
        unitQuantisation(p);
        // A fixed seed, so this row holds the same values on each run. They lie from -200 to 200.
        QRandomGenerator random(7);
        for (JpegComponentCoefficients &c : p.components)
            for (int16_t &value : c.blocks)
                value = int16_t(random.bounded(-200, 201));
    });
    QTest::addRow("flat blocks under a 16-bit DC quantisation") << Change([](auto &p) {
        QRandomGenerator random(11);
        for (JpegComponentCoefficients &c : p.components) {
            // 1000 does not fit an 8-bit table. With a DC from -4 to 4 the largest value is 4000,
            // which gives (4 * 4000 + 16) >> 5 = 500 and so stays below the limit of 511.
            c.quantisation[0] = 1000;
            std::fill(c.blocks.begin(), c.blocks.end(), int16_t(0));
            for (size_t b = 0; b < c.blocks.size(); b += 64)
                c.blocks[b] = int16_t(random.bounded(-4, 5));
        }
    });
}

// Values far from a photo's but inside the range where libjpeg-turbo's SIMD and C code agree
// still give libjpeg's pixels.
void TestJpegBlockPixels::valuesLibjpegAgreesOnMatchIt() {
    QFETCH(Change, change);
    const QByteArray original = encoded(fixtureOf(layouts[4], 37, 29, 100, false));
    JpegCoefficientPicture picture = coefficientsOf(original);
    change(picture);
    const QByteArray file = RewriteJpegCoefficients(original, picture);
    QVERIFY(!file.isEmpty());
    // Read back from the new file, since components that share a table get the last one's
    // quantisation there, and our conversion must work from the same numbers as libjpeg.
    const JpegCoefficientPicture reread = coefficientsOf(file);
    QCOMPARE(firstDifference(decodeOurs(reread), DecodeJpegWithLibjpeg(file)), QByteArray());
}

void TestJpegBlockPixels::valuesPastTheAgreedRangeAreRefused_data() {
    QTest::addColumn<Change>("change");
    QTest::addRow("a dequantised coefficient of 2^14") << Change([](auto &p) {
        // 1024 * 16 is exactly 2^14, so the limit itself is already out of range.
        p.components[0].block(1, 1)[9] = 1024;
        p.components[0].quantisation[9] = 16;
    });
    QTest::addRow("the largest coefficient at the largest quantisation") << Change([](auto &p) {
        // The product is -2,147,450,880, which just fits a signed 32-bit integer.
        p.components[2].block(0, 0)[63] = -32768;
        p.components[2].quantisation[63] = 65535;
    });
    QTest::addRow("a first-pass value past 2^14") << Change([](auto &p) {
        int16_t *block = p.components[0].block(0, 0);
        std::fill(block, block + 64, int16_t(0));
        // Each value of 2000 is harmless alone, but the first pass adds up the column. The first
        // two already give (8192 + 11363) * 2000 / 2048, about 19097, against a limit of 16384,
        // and the other six raise the top value further.
        for (int k = 0; k < 8; ++k) {
            block[8 * k] = 2000;
            p.components[0].quantisation[8 * k] = 1;
        }
    });
    QTest::addRow("a flat block whose value passes 511") << Change([](auto &p) {
        int16_t *block = p.components[1].block(0, 0);
        std::fill(block, block + 64, int16_t(0));
        // The smallest DC that is too large: (4 * 4092 + 16) >> 5 is 512, while 4091 still gives
        // 511.
        block[0] = 4092;
        p.components[1].quantisation[0] = 1;
    });
    QTest::addRow("a final value past -512") << Change([](auto &p) {
        int16_t *block = p.components[0].block(0, 1);
        std::fill(block, block + 64, int16_t(0));
        // The DC alone would pass, as (4 * -4000 + 16) >> 5 is -500. The second coefficient then
        // pulls one side of the block below -512.
        block[0] = -4000;
        block[1] = -2000;
        p.components[0].quantisation[0] = p.components[0].quantisation[1] = 1;
    });
}

// Hand-set huge coefficients make the call return false, in the band that holds them, without
// a fault (the sanitizers' run checks that).
void TestJpegBlockPixels::valuesPastTheAgreedRangeAreRefused() {
    QFETCH(Change, change);
    JpegCoefficientPicture picture =
        coefficientsOf(encoded(fixtureOf(layouts[4], 41, 27, 100, false)));
    change(picture);
    // The layout is still accepted after the change, so the refusals below are owed to the values.
    QVERIFY(jpegPixelsSupported(picture));
    QVERIFY(decodeOurs(picture).isNull());
    QVERIFY(decodeOurs(picture, unevenBands(picture.height)).isNull());
}

// Coefficients and quantisation a hostile file may carry (16-bit tables, coefficients as large
// as libjpeg writes them): each picture is either refused or decoded exactly as libjpeg does.
void TestJpegBlockPixels::hostileValuesAreRefusedOrMatch() {
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    int refused = 0, matched = 0;
    for (int round = 0; round < 80; ++round) {
        const Layout &layout = layouts[random.bounded(5)];
        const QByteArray original =
            encoded(fixtureOf(layout, 8 + random.bounded(40), 8 + random.bounded(40),
                              30 + random.bounded(71), false));
        JpegCoefficientPicture picture = coefficientsOf(original);
        const int scales[] = {1, 1, 2, 64};
        const int scale = scales[random.bounded(4)];
        for (JpegComponentCoefficients &c : picture.components) {
            // One of four scales is drawn per picture: half the rounds keep the fixture's tables,
            // the others double them or multiply them by 64, with 32767 as the ceiling.
            for (uint16_t &q : c.quantisation)
                q = uint16_t(std::min(32767, q * scale));
            // About one coefficient in a thousand is replaced. The shift by 0 to 9 bits spreads
            // the sizes from 1023 down to about 1, so that some pictures stay in range and others
            // leave it.
            for (int16_t &value : c.blocks)
                if (random.bounded(1000) == 0)
                    value = int16_t(random.bounded(-1023, 1024) >> random.bounded(10));
        }
        const QByteArray file = RewriteJpegCoefficients(original, picture);
        QVERIFY(!file.isEmpty());
        const JpegCoefficientPicture reread = coefficientsOf(file);
        const QImage ours = decodeOurs(reread, unevenBands(reread.height));
        if (ours.isNull()) {
            ++refused;
            continue;
        }
        ++matched;
        QCOMPARE(firstDifference(ours, DecodeJpegWithLibjpeg(file)), QByteArray());
    }
    qInfo("%d refused, %d matched", refused, matched);
    // Both outcomes must occur: refusing all pictures would satisfy the loop without a single
    // comparison, and refusing none would leave the range check untested.
    QVERIFY(refused > 0);
    QVERIFY(matched > 0);
}

void TestJpegBlockPixels::unsupportedPicturesAreRefused_data() {
    QTest::addColumn<Change>("change");
    QTest::addColumn<int>("firstRow");
    QTest::addColumn<int>("endRow");
    // Missing blocks and rows outside the picture are refused by the conversion alone.
    QTest::addColumn<bool>("layoutAccepted");
    const Change none = [](auto &) {};
    QTest::addRow("four components") << Change([](auto &p) {
        // The added component copies the size and the grid of the second one, so that their number
        // is all that is wrong.
        JpegComponentCoefficients extra;
        extra.width = p.components[1].width;
        extra.height = p.components[1].height;
        extra.allocate(p.components[1].blocksWide, p.components[1].blocksHigh);
        p.components.push_back(std::move(extra));
    }) << 0 << 1 << false;
    QTest::addRow("two components")
        << Change([](auto &p) { p.components.pop_back(); }) << 0 << 1 << false;
    QTest::addRow("chroma sampled 2x1 beside luma 2x2") << Change([](auto &p) {
        JpegComponentCoefficients &c = p.components[1];
        c.hSampling = 2;
        // Width, grid and storage are made to fit the new sampling (21 pixels, 3 blocks), so the
        // refusal is for the mix of samplings and not for a size that disagrees.
        c.width = p.width;
        c.blocksWide = (c.width + 7) / 8;
        c.blocks.resize(size_t(c.blocksWide) * size_t(c.blocksHigh) * 64);
    }) << 0 << 1 << false;
    QTest::addRow("luma sampled 3x1") << Change([](auto &p) {
        p.maxHSampling = 3;
        p.components[0].hSampling = 3;
        for (JpegComponentCoefficients &c : p.components)
            c.width = (p.width * c.hSampling + 2) / 3;
    }) << 0 << 1 << false;
    QTest::addRow("luma not the largest sampling") << Change([](auto &p) {
        p.components[0].hSampling = 1;
        p.components[0].width = (p.width + 1) / 2;
    }) << 0 << 1 << false;
    QTest::addRow("a component wider than its sampling makes it")
        << Change([](auto &p) { p.components[1].width += 1; }) << 0 << 1 << false;
    QTest::addRow("fewer blocks than the grid") << Change([](auto &p) {
        // One block is missing from the storage while the grid still counts it. The call must fail
        // even though it asks just for the first row, so the storage has to be checked as a whole.
        p.components[2].blocks.resize(p.components[2].blocks.size() - 64);
    }) << 0 << 1 << true;
    QTest::addRow("a grid narrower than the component")
        << Change([](auto &p) { p.components[0].blocksWide = (p.components[0].width - 1) / 8; })
        << 0 << 1 << false;
    QTest::addRow("an empty picture")
        << Change([](auto &p) { p.width = p.height = 0; }) << 0 << 0 << false;
    // The picture has 27 rows, so an end of 28 is one too many.
    QTest::addRow("rows past the picture's end") << none << 10 << 28 << true;
    QTest::addRow("rows before its start") << none << -1 << 3 << true;
    QTest::addRow("rows in reverse") << none << 5 << 4 << true;
}

void TestJpegBlockPixels::unsupportedPicturesAreRefused() {
    QFETCH(Change, change);
    QFETCH(int, firstRow);
    QFETCH(int, endRow);
    QFETCH(bool, layoutAccepted);
    JpegCoefficientPicture picture =
        coefficientsOf(encoded(fixtureOf(layouts[4], 21, 27, 90, false)));
    // Checked before the change, so that a refusal afterwards can be put down to the change alone.
    QVERIFY(jpegPixelsSupported(picture));
    change(picture);
    // Larger than the 21 x 27 picture in both directions, so the 18 rows of the longest request
    // would fit from its first line on.
    QImage image(40, 40, QImage::Format_RGB32);
    QCOMPARE(jpegPixelsSupported(picture), layoutAccepted);
    QVERIFY(
        !jpegPixelsFromCoefficients(picture, firstRow, endRow, image.bits(), image.bytesPerLine()));
}

// No GUI application is needed, as QImage works without one when it is used for pixels in memory.
QTEST_GUILESS_MAIN(TestJpegBlockPixels)
#include "tst_jpegblockpixels.moc"
