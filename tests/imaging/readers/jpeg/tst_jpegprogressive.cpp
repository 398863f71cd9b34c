/*
 * Tests a progressive JPEG decoder against libjpeg, which serves as the reference for both
 * coefficients and pixels. Fixtures are encoded from scan scripts, planned with planJpegScans,
 * decoded at several thread counts and compared block by block with what libjpeg reads. Files that
 * libjpeg would repair or smooth must get no plan, and randomly damaged ones must either be
 * refused or match libjpeg exactly. A last test checks the bit selection routines against a plain
 * count.
 */
#include "jpegblockmasks.h"
#include "jpegfixture.h"
#include "jpegprogressive.h"
#include "jpegscanplan.h"
#include "testseed.h"

#include <QRandomGenerator>
#include <QTest>

#include <cstring>
#include <optional>
#include <vector>

namespace {

using Model = JpegFixture::Model;
using Script = QList<JpegScanScript>;

// libjpeg's coefficients, and the last warning of damage it mended (0 for none).
struct LibjpegCoefficients {
    JpegCoefficientPicture picture;
    int mended = 0;
};

// Empty when libjpeg cannot read the file at all. A file it could read after repairs still gives a
// result, with mended nonzero, so callers must check that field as well.
std::optional<LibjpegCoefficients> readWithLibjpeg(const QByteArray &file) {
    LibjpegCoefficients result;
    if (!ReadJpegCoefficients(file, &result.picture, nullptr, &result.mended))
        return std::nullopt;
    return result;
}

// Empty both when no plan is made and when decoding fails, so a caller cannot tell the two apart.
// The plan is made afresh on each call, and the file must outlive the decoding because only its
// pointer is passed on.
std::optional<JpegCoefficientPicture> readOurs(const QByteArray &file, int threads) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.constData());
    const std::optional<JpegScanPlan> plan = planJpegScans(bytes, size_t(file.size()));
    if (!plan)
        return std::nullopt;
    return decodeJpegCoefficients(bytes, *plan, threads);
}

// The first block whose coefficients differ over libjpeg's real blocks, or an empty string.
QString firstDifference(const JpegCoefficientPicture &ours, const LibjpegCoefficients &theirs) {
    const std::vector<JpegComponentCoefficients> &expected = theirs.picture.components;
    if (ours.components.size() != expected.size())
        return QStringLiteral("component count");
    // The bounds are libjpeg's block counts, so padding blocks that merely fill up an MCU are not
    // compared. A 333 by 257 picture in 4:2:0 has 42 by 33 real luma blocks, but its 21 by 17 MCUs
    // hold 34 block rows. The 128 bytes are 64 coefficients of two bytes.
    for (size_t c = 0; c < expected.size(); ++c)
        for (int row = 0; row < expected[c].blocksHigh; ++row)
            for (int column = 0; column < expected[c].blocksWide; ++column)
                if (std::memcmp(ours.components[c].block(column, row),
                                expected[c].block(column, row), 128) != 0)
                    return QStringLiteral("component %1, block %2,%3").arg(c).arg(column).arg(row);
    return QString();
}

JpegFixture fixture(int width, int height, Model model, int h, int v, const Script &script) {
    JpegFixture f = MakeJpegFixture(width, height, model, h, v);
    f.progressive = true;
    f.scans = script;
    return f;
}

// Each entry gives the components, the first and last coefficient in zigzag order, then the bit
// position already reached and the one this scan reaches. Only the DC scan may interleave
// components. Here both positions are 0 throughout, so every coefficient arrives whole in a single
// scan.
Script spectralOnly() {
    return {{{0, 1, 2}, 0, 0, 0, 0},
            {{0}, 1, 5, 0, 0},
            {{2}, 1, 63, 0, 0},
            {{1}, 1, 63, 0, 0},
            {{0}, 6, 63, 0, 0}};
}

// A refinement must start at the bit position where the previous scan of that band stopped.
// Component 0's AC goes 4, 3, 2, 1, 0: a coefficient of 21 is first sent as 21 >> 4 = 1, then its
// bits 0, 1, 0, 1 follow one scan at a time. Chroma AC starts at 2 and needs two refinements, DC
// starts at 3 and needs three.
Script deepApproximation() {
    return {{{0, 1, 2}, 0, 0, 0, 3}, {{0}, 1, 63, 0, 4},      {{1}, 1, 63, 0, 2},
            {{2}, 1, 63, 0, 2},      {{0, 1, 2}, 0, 0, 3, 2}, {{0}, 1, 63, 4, 3},
            {{0}, 1, 63, 3, 2},      {{0, 1, 2}, 0, 0, 2, 1}, {{1}, 1, 63, 2, 1},
            {{2}, 1, 63, 2, 1},      {{0}, 1, 63, 2, 1},      {{0, 1, 2}, 0, 0, 1, 0},
            {{0}, 1, 63, 1, 0},      {{1}, 1, 63, 1, 0},      {{2}, 1, 63, 1, 0}};
}

// Each component's DC in a scan of its own, and the bands cut finely, refined out of order.
Script separateAndFine() {
    // Bands 1 to 2 and 3 to 9 of component 0 stop one bit short and are completed in the opposite
    // order, after scans of other bands and components. All bands still end at bit 0, which a file
    // needs to get a plan.
    return {{{0}, 0, 0, 0, 1}, {{2}, 0, 0, 0, 0},  {{1}, 0, 0, 0, 0},   {{0}, 1, 2, 0, 1},
            {{0}, 3, 9, 0, 1}, {{1}, 1, 63, 0, 0}, {{0}, 10, 20, 0, 0}, {{0}, 21, 63, 0, 0},
            {{0}, 0, 0, 1, 0}, {{2}, 1, 63, 0, 0}, {{0}, 3, 9, 1, 0},   {{0}, 1, 2, 1, 0}};
}

// The AC bands 1 to 5 and 6 to 63 are first sent apart, then refined together as 1 to 63, so a
// refinement scan has to work on coefficients that came from two different scans.
Script greyScript() {
    return {{{0}, 0, 0, 0, 1},  {{0}, 1, 5, 0, 2}, {{0}, 6, 63, 0, 2},
            {{0}, 1, 63, 2, 1}, {{0}, 0, 0, 1, 0}, {{0}, 1, 63, 1, 0}};
}

} // namespace

// Qt Test runs each slot ending in _data first and then calls its partner once per row.
class TestJpegProgressive : public QObject {
    Q_OBJECT

private slots:
    void decodesAsLibjpeg_data();
    void decodesAsLibjpeg();
    void filesLibjpegWouldAlterGetNoPlan_data();
    void filesLibjpegWouldAlterGetNoPlan();
    void damagedDataIsRefusedOrDecodedAsLibjpegDoes();
    void bitSelectionFindsTheBitOfEachRank();
};

void TestJpegProgressive::decodesAsLibjpeg_data() {
    QTest::addColumn<QByteArray>("file");
    // Whether our pixel stage takes the layout (libjpeg decodes the others).
    QTest::addColumn<bool>("ourPixels");
    // Stays empty: these rows give the encoder no script of their own.
    const Script libjpegs;
    QTest::newRow("libjpeg's script, 4:2:0")
        << EncodeJpeg(fixture(333, 257, Model::YCbCr, 2, 2, libjpegs)) << true;
    QTest::newRow("libjpeg's script, 4:2:2")
        << EncodeJpeg(fixture(250, 99, Model::YCbCr, 2, 1, libjpegs)) << true;
    QTest::newRow("libjpeg's script, 4:4:0")
        << EncodeJpeg(fixture(97, 130, Model::YCbCr, 1, 2, libjpegs)) << true;
    QTest::newRow("libjpeg's script, 4:4:4")
        << EncodeJpeg(fixture(120, 71, Model::YCbCr, 1, 1, libjpegs)) << true;
    // The coefficients of this layout are still compared; only decodeProgressiveJpeg is expected
    // to decline it.
    QTest::newRow("libjpeg's script, 4:1:1")
        << EncodeJpeg(fixture(203, 40, Model::YCbCr, 4, 1, libjpegs)) << false;
    QTest::newRow("libjpeg's script, grey")
        << EncodeJpeg(fixture(201, 199, Model::Grey, 1, 1, libjpegs)) << true;
    QTest::newRow("bands alone, no approximation")
        << EncodeJpeg(fixture(171, 93, Model::YCbCr, 2, 2, spectralOnly())) << true;
    QTest::newRow("four refinements of every band")
        << EncodeJpeg(fixture(150, 150, Model::YCbCr, 2, 2, deepApproximation())) << true;
    QTest::newRow("separate DC scans, fine bands refined out of order")
        << EncodeJpeg(fixture(129, 67, Model::YCbCr, 2, 1, separateAndFine())) << true;
    QTest::newRow("grey with refinements")
        << EncodeJpeg(fixture(77, 300, Model::Grey, 1, 1, greyScript())) << true;
    // The smallest case: one real block per component, although a 4:2:0 MCU carries four luma
    // blocks.
    QTest::newRow("one pixel") << EncodeJpeg(fixture(1, 1, Model::YCbCr, 2, 2, libjpegs)) << true;
    QTest::newRow("one row of a picture 2000 wide")
        << EncodeJpeg(fixture(2000, 1, Model::YCbCr, 2, 2, libjpegs)) << true;
    JpegFixture coarse = fixture(160, 120, Model::YCbCr, 2, 2, libjpegs);
    coarse.quality = 20;
    QTest::newRow("quality 20, long end-of-band runs") << EncodeJpeg(coarse) << true;
    JpegFixture fine = fixture(160, 120, Model::YCbCr, 2, 2, libjpegs);
    fine.quality = 100;
    QTest::newRow("quality 100") << EncodeJpeg(fine) << true;
    // Coefficients 10 to 63 never sent: libjpeg leaves them zero and smooths nothing.
    QTest::newRow("high bands never coded")
        << EncodeJpeg(fixture(
               90, 90, Model::YCbCr, 2, 2,
               {{{0, 1, 2}, 0, 0, 0, 0}, {{0}, 1, 9, 0, 0}, {{1}, 1, 9, 0, 0}, {{2}, 1, 9, 0, 0}}))
        << true;
}

void TestJpegProgressive::decodesAsLibjpeg() {
    QFETCH(QByteArray, file);
    QVERIFY(!file.isEmpty());
    const std::optional<LibjpegCoefficients> theirs = readWithLibjpeg(file);
    QVERIFY(theirs);
    // A warning here would mean the reference itself had been patched up, and the comparison would
    // prove nothing.
    QCOMPARE(theirs->mended, 0);
    QFETCH(bool, ourPixels);
    const QImage libjpegs = DecodeJpegWithLibjpeg(file);
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.constData());
    const std::optional<JpegScanPlan> plan = planJpegScans(bytes, size_t(file.size()));
    QVERIFY(plan);
    // The result must not depend on how the work is divided, so each thread count is held to the
    // same coefficients and pixels.
    for (const int threads : {1, 2, 3, 8}) {
        const QString name = QStringLiteral("%1 threads").arg(threads);
        const std::optional<JpegCoefficientPicture> ours = readOurs(file, threads);
        QVERIFY2(ours, qPrintable(name));
        QCOMPARE(firstDifference(*ours, *theirs), QString());
        // The image starts with undefined contents, so it is compared only where the decoder has
        // reported that it filled it.
        QImage pixels(libjpegs.size(), QImage::Format_RGB32);
        QCOMPARE(decodeProgressiveJpeg(bytes, *plan, threads, pixels.bits(), pixels.bytesPerLine()),
                 ourPixels);
        if (ourPixels)
            QVERIFY2(pixels == libjpegs, qPrintable(name));
    }
}

void TestJpegProgressive::filesLibjpegWouldAlterGetNoPlan_data() {
    QTest::addColumn<QByteArray>("file");
    const Script libjpegs;
    JpegFixture baseline = fixture(64, 64, Model::YCbCr, 2, 2, libjpegs);
    // The same picture and sampling as an accepted progressive file, so the coding process alone
    // decides the refusal.
    baseline.progressive = false;
    QTest::newRow("a baseline file") << EncodeJpeg(baseline);
    // libjpeg smooths blocks whose first coefficients lack precision, so its pixels are not
    // the coefficients' alone.
    QTest::newRow("chroma never refined to its last bit") << EncodeJpeg(fixture(
        64, 64, Model::YCbCr, 2, 2,
        {{{0, 1, 2}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 0}, {{1}, 1, 63, 0, 1}, {{2}, 1, 63, 0, 0}}));
    QTest::newRow("chroma AC never coded") << EncodeJpeg(
        fixture(64, 64, Model::YCbCr, 2, 2, {{{0, 1, 2}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 0}}));
    QTest::newRow("DC left at one bit short") << EncodeJpeg(fixture(
        64, 64, Model::YCbCr, 2, 2,
        {{{0, 1, 2}, 0, 0, 0, 1}, {{0}, 1, 63, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0}}));
    JpegFixture restarts = fixture(64, 64, Model::YCbCr, 2, 2, libjpegs);
    restarts.restartRows = 1;
    QTest::newRow("restart markers") << EncodeJpeg(restarts);
    const QByteArray whole = EncodeJpeg(fixture(64, 64, Model::YCbCr, 2, 2, libjpegs));
    // The last two bytes are the end marker. Libjpeg supplies a missing one with a warning and
    // still returns coefficients.
    QTest::newRow("cut before its end marker") << whole.left(whole.size() - 2);
    QTest::newRow("cut in its last scan") << whole.left(whole.size() - 40);
    QByteArray cmyk = EncodeJpeg(fixture(64, 64, Model::AdobeCmyk, 1, 1, libjpegs));
    QTest::newRow("four components") << cmyk;
}

void TestJpegProgressive::filesLibjpegWouldAlterGetNoPlan() {
    QFETCH(QByteArray, file);
    // Rules out an empty or stunted fixture, which would be refused for the wrong reason. Libjpeg
    // must then read the file too, so that the missing plan is a deliberate refusal and not a sign
    // of an unreadable file.
    QVERIFY(file.size() > 100);
    QVERIFY(readWithLibjpeg(file));
    QVERIFY(!planJpegScans(reinterpret_cast<const unsigned char *>(file.constData()),
                           size_t(file.size())));
}

// Where our decoder gives coefficients for a damaged file, they are libjpeg's, and libjpeg had
// nothing to mend.
void TestJpegProgressive::damagedDataIsRefusedOrDecodedAsLibjpegDoes() {
    // This script has fifteen scans, so the damage can land in first passes as well as
    // refinements.
    const QByteArray file = EncodeJpeg(fixture(96, 80, Model::YCbCr, 2, 2, deepApproximation()));
    QVERIFY(!file.isEmpty());
    QRandomGenerator random(testSeed());
    int decoded = 0, refused = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray damaged = file;
        // One to three bytes, as the bound is exclusive. Positions may repeat and a new byte may
        // equal the old one, so a round can leave the file unchanged.
        const int changes = 1 + random.bounded(3);
        for (int i = 0; i < changes; ++i) {
            // The first 200 bytes are left alone.
            const int at = 200 + random.bounded(int(damaged.size()) - 200);
            damaged[at] = char(random.bounded(256));
        }
        // Cycles through one to four threads. A refusal ends the round, whatever libjpeg would
        // make of the file.
        const std::optional<JpegCoefficientPicture> ours = readOurs(damaged, 1 + round % 4);
        if (!ours) {
            ++refused;
            continue;
        }
        ++decoded;
        const std::optional<LibjpegCoefficients> theirs = readWithLibjpeg(damaged);
        QVERIFY2(theirs, qPrintable(QStringLiteral("round %1").arg(round)));
        QVERIFY2(theirs->mended == 0,
                 qPrintable(
                     QStringLiteral("round %1: libjpeg warned %2").arg(round).arg(theirs->mended)));
        QCOMPARE(firstDifference(*ours, *theirs), QString());
    }
    qInfo("%d damaged files decoded, %d refused", decoded, refused);
    // Without both outcomes the loop would have tested only half of its claim.
    QVERIFY(decoded > 0);
    QVERIFY(refused > 0);
}

// Both ways of finding where a new coefficient goes, the processor's and the portable one,
// against counting the bits one by one.
void TestJpegProgressive::bitSelectionFindsTheBitOfEachRank() {
    QRandomGenerator random(testSeed());
    // The edge cases: no bit, every bit, the lowest, the highest, both ends together, and
    // alternate bytes.
    std::vector<uint64_t> masks{
        0, ~uint64_t(0), 1, uint64_t(1) << 63, 0x8000000000000001u, 0x00FF00FF00FF00FFu};
    for (int i = 0; i < 2000; ++i) {
        // Sparse, dense and even masks, like the zero coefficients of real blocks.
        const uint64_t a = random.generate64(), b = random.generate64();
        // ANDing two random words leaves about 16 bits set, ORing them about 48, and a single word
        // about 32.
        masks.push_back(i % 3 == 0 ? a & b : i % 3 == 1 ? a | b : a);
    }
    const JpegBitSelect fastest = jpegBitSelect();
    for (const uint64_t bits : masks) {
        int expected = 64;
        for (int rank = 0; rank < 64; ++rank) {
            int seen = 0;
            // Stays 64 when the mask has no bit of this rank, and both routines must return the
            // same.
            expected = 64;
            // The count advances only on set bits, since && skips seen++ on clear ones. For
            // 0x8000000000000001, rank 0 gives bit 0, rank 1 gives bit 63 and rank 2 gives 64.
            for (int bit = 0; bit < 64; ++bit)
                if ((bits >> bit) & 1 && seen++ == rank) {
                    expected = bit;
                    break;
                }
            QCOMPARE(jpegSelectBitPortable(bits, rank), expected);
            QCOMPARE(fastest(bits, rank), expected);
        }
    }
}

QTEST_GUILESS_MAIN(TestJpegProgressive)
#include "tst_jpegprogressive.moc"
