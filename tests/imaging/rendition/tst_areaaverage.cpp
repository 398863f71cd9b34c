/*
 * Checks areaAveraged(), which reduces pictures, against a slow average worked out here in
 * floating point. noise() makes repeatable sources, exactAverage() gives the expected channels of
 * one result pixel, and errorAgainstExact() sums up the differences over a whole result. Further
 * cases use pictures whose answer is known by hand, or compare results made with different numbers
 * of threads. The last one goes through the image control, so main() has to set up a TApplication
 * before the cases run.
 */
#include "application.h"
#include "areaaverage.h"
#include "form.h"
#include "imagecontrol.h"
#include "threadlimit.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <random>

#include <unistd.h>

namespace {
// Pixels of every value, from a fixed seed.
QImage noise(QSize size, QImage::Format format, quint32 seed) {
    // The random bits go into ARGB32, where each 32-bit value is a valid pixel, and are converted
    // at the end. Written straight into a premultiplied picture they could give a colour larger
    // than its alpha.
    QImage image(size, QImage::Format_ARGB32);
    // The standard fixes the sequence of mt19937 for a seed, so a failure comes back with the same
    // pixels on another machine.
    std::mt19937 random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = random();
    }
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> colours;
        // The three channels run differently over the table: entry 10 is (10, 245, 114), as 370 &
        // 0xff is 114. A reduction that mixes up channels or averages the indices instead of the
        // colours therefore shows.
        for (int i = 0; i < 256; ++i)
            colours.append(qRgb(i, 255 - i, (i * 37) & 0xff));
        QImage indexed(size, QImage::Format_Indexed8);
        indexed.setColorTable(colours);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                indexed.setPixel(x, y, random() & 0xff);
        return indexed;
    }
    return image.convertToFormat(format);
}

// The exact area average, in floating point, of the source's premultiplied channels (in the
// order of a QRgb: alpha, red, green, blue) for the result pixel (j, r).
std::array<double, 4> exactAverage(const QImage &premultiplied, QSize size, int j, int r) {
    // sx and sy are the source columns and rows that fall on one result pixel. From 7 columns to
    // 3, sx is 2.333, and result column 1 covers 2.333 to 4.667: columns 2, 3 and 4 with widths
    // 0.667, 1 and 0.667.
    const double sx = double(premultiplied.width()) / size.width();
    const double sy = double(premultiplied.height()) / size.height();
    const double x0 = j * sx, x1 = (j + 1) * sx, y0 = r * sy, y1 = (r + 1) * sy;
    // The last edge may come out a hair past the picture's.
    const int yEnd = std::min(int(std::ceil(y1)), premultiplied.height());
    const int xEnd = std::min(int(std::ceil(x1)), premultiplied.width());
    std::array<double, 4> sum{};
    for (int y = int(y0); y < yEnd; ++y) {
        // The overlap of source row y, which spans y to y + 1, with the range y0 to y1: 1 for a
        // row wholly inside, a fraction for one cut by an edge. The columns are weighed the same
        // way below.
        const double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
        const auto *line = reinterpret_cast<const QRgb *>(premultiplied.constScanLine(y));
        for (int x = int(x0); x < xEnd; ++x) {
            const double w = wy * (std::min(x1, x + 1.0) - std::max(x0, double(x)));
            sum[0] += w * qAlpha(line[x]);
            sum[1] += w * qRed(line[x]);
            sum[2] += w * qGreen(line[x]);
            sum[3] += w * qBlue(line[x]);
        }
    }
    // The weights add up to sx * sy, the area of the result pixel in source pixels, so this turns
    // the sums into means.
    for (double &channel : sum)
        channel /= sx * sy;
    return sum;
}

// How far a result's channels lie from the exact average's: the largest difference, and the
// mean of the signed ones, which shows a bias that stays within the largest one.
struct Error {
    double largest = 0;
    double meanSigned = 0;
};

Error errorAgainstExact(const QImage &source, const QImage &result) {
    // Results are premultiplied or RGB32, so the source is brought to the same terms. An opaque
    // source gets alpha 255 here, and the alpha byte of an RGB32 result is compared with that as
    // well.
    const QImage premultiplied = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Error error;
    double signedSum = 0;
    for (int r = 0; r < result.height(); ++r) {
        const auto *line = reinterpret_cast<const QRgb *>(result.constScanLine(r));
        for (int j = 0; j < result.width(); ++j) {
            const std::array<double, 4> exact = exactAverage(premultiplied, result.size(), j, r);
            const QRgb p = line[j];
            const std::array<int, 4> got{qAlpha(p), qRed(p), qGreen(p), qBlue(p)};
            for (size_t c = 0; c < 4; ++c) {
                error.largest = std::max(error.largest, std::abs(got[c] - exact[c]));
                signedSum += got[c] - exact[c];
            }
        }
    }
    // Four channels a pixel go into the mean. Errors that lean to one side add up here, while
    // those of rounding to the nearest cancel out.
    error.meanSigned = signedSum / (4.0 * result.width() * result.height());
    return error;
}

// Both sets of kernels, whatever the processor: the portable ones are what a machine without
// AVX2 runs.
const std::array<std::pair<AverageKernels, const char *>, 2> everyKernel{
    {{AverageKernels::Fastest, "fastest"}, {AverageKernels::Portable, "portable"}}};

// Compares row by row, because scan lines are addressed one at a time and only the pixels count.
// The width times 4 holds for 32-bit formats alone, which is what the callers pass.
bool samePixels(const QImage &a, const QImage &b) {
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0)
            return false;
    return true;
}
} // namespace

class AreaAverageTest : public QObject {
    Q_OBJECT

private slots:
    void matchesTheExactAverage_data() {
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        // Factor 2 in both directions: each result pixel is the plain mean of a 2 by 2 block, with
        // no fractional weights.
        QTest::newRow("a whole factor averages blocks")
            << QImage::Format_RGB32 << QSize(8, 6) << QSize(4, 3);
        QTest::newRow("a fractional factor weighs the pixels on the edges by their part")
            << QImage::Format_RGB32 << QSize(7, 5) << QSize(3, 2);
        QTest::newRow("premultiplied channels are averaged as they are")
            << QImage::Format_ARGB32_Premultiplied << QSize(301, 203) << QSize(64, 47);
        QTest::newRow("straight alpha is premultiplied first")
            << QImage::Format_ARGB32 << QSize(150, 90) << QSize(41, 29);
        QTest::newRow("grey comes out as RGB32")
            << QImage::Format_Grayscale8 << QSize(211, 163) << QSize(37, 30);
        QTest::newRow("three bytes a pixel are read a row at a time")
            << QImage::Format_RGB888 << QSize(97, 61) << QSize(23, 19);
        QTest::newRow("a colour table is looked up")
            << QImage::Format_Indexed8 << QSize(64, 64) << QSize(9, 7);
        QTest::newRow("one direction only")
            << QImage::Format_RGB32 << QSize(40, 40) << QSize(40, 9);
        // The factor is 300 / 299, about 1.003. Each result column still takes from two source
        // columns: column 0 has all of source column 0 and a sliver of column 1.
        QTest::newRow("a hair less than natural size")
            << QImage::Format_ARGB32_Premultiplied << QSize(300, 200) << QSize(299, 199);
        QTest::newRow("down to one pixel") << QImage::Format_RGB32 << QSize(9, 7) << QSize(1, 1);
        // Each result pixel covers 3000 columns by 1333 rows. One column of 1333 rows at 255
        // already sums to about 340,000, far past 16 bits.
        QTest::newRow("thousands of pixels into each takes wider sums")
            << QImage::Format_ARGB32_Premultiplied << QSize(6000, 4000) << QSize(2, 3);
        QTest::newRow("a grey picture thousands of pixels tall into a few")
            << QImage::Format_Grayscale8 << QSize(3, 20000) << QSize(2, 3);
        QTest::newRow("two million pixels into one")
            << QImage::Format_RGB32 << QSize(1, 2000000) << QSize(1, 1);
    }
    void matchesTheExactAverage() {
        QFETCH(QImage::Format, format);
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        const QImage source = noise(from, format, 7);
        for (const auto &[kernels, name] : everyKernel) {
            const QImage result = areaAveraged(source, to, 4, kernels);
            QCOMPARE(result.size(), to);
            // The format follows the source's alpha channel and nothing else, so grey, indexed and
            // three-byte sources are expected as RGB32.
            QCOMPARE(result.format(), source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                               : QImage::Format_RGB32);
            // Shares are kept to 1/256 of a result pixel or finer, and the average down is
            // rounded to a byte before the one across.
            const double error = errorAgainstExact(source, result).largest;
            QVERIFY2(error <= 2, qPrintable(QStringLiteral("%1 kernels: %2").arg(name).arg(error)));
        }
    }

    // Each rounding is to the nearest step, so that the errors cancel out over many pixels:
    // one that truncates stays within the largest error allowed above but darkens the picture
    // by half a step.
    void averagesWithoutBias_data() {
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        // 1201 to 401 is a factor of about 2.995. A factor just off a whole number gives many
        // different fractional shares, so the rounding errors spread out instead of repeating one
        // value.
        QTest::newRow("8-bit shares down and across")
            << QImage::Format_RGB32 << QSize(1201, 803) << QSize(401, 269);
        QTest::newRow("8-bit shares with premultiplied alpha")
            << QImage::Format_ARGB32_Premultiplied << QSize(997, 601) << QSize(160, 97);
        QTest::newRow("finer shares") << QImage::Format_RGB32 << QSize(4000, 300) << QSize(190, 14);
        QTest::newRow("grey") << QImage::Format_Grayscale8 << QSize(1000, 999) << QSize(333, 331);
    }
    void averagesWithoutBias() {
        QFETCH(QImage::Format, format);
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        const QImage source = noise(from, format, 11);
        for (const auto &[kernels, name] : everyKernel) {
            // Alpha of an opaque picture should come out exact, so a loss of half a step in the
            // three colours shows as a mean of only 0.375. The limit of 0.25 still catches that,
            // and lies well above what is left over when thousands of rounding errors cancel.
            const double bias =
                errorAgainstExact(source, areaAveraged(source, to, 4, kernels)).meanSigned;
            QVERIFY2(std::abs(bias) <= 0.25,
                     qPrintable(QStringLiteral("%1 kernels: %2").arg(name).arg(bias)));
        }
    }

    // A source pixel may be too thin to take any share of a result pixel (a reduction by more
    // than 2^24): the last one of such a row still belongs to the last result pixel.
    void aSourceMillionsOfTimesWiderStaysInsideTheResult() {
        // 2^25 columns go into one, so a column's share is 1/2^25 of the result pixel. At one byte
        // a pixel the source takes 32 MiB.
        QImage source(1 << 25, 1, QImage::Format_Grayscale8);
        QVERIFY(!source.isNull());
        uchar *line = source.scanLine(0);
        for (int x = 0; x < source.width(); ++x)
            line[x] = uchar(x);
        const QImage result = areaAveraged(source, QSize(1, 1), 1);
        QCOMPARE(result.size(), QSize(1, 1));
        // The mean of 0 to 255, each as often.
        QVERIFY2(std::abs(qRed(result.pixel(0, 0)) - 127.5) <= 2,
                 qPrintable(QString::number(qRed(result.pixel(0, 0)))));
    }

    // Premultiplied, the transparent green is all zeros and the opaque red stays 255, so red and
    // alpha both average to 127.5, stored as 128. pixel() returns the stored premultiplied value,
    // hence a red of 128 and not 255. Averaging straight channels would let green in.
    void aTransparentPixelAddsNoColour() {
        QImage source(2, 1, QImage::Format_ARGB32);
        source.setPixel(0, 0, qRgba(0, 255, 0, 0));
        source.setPixel(1, 0, qRgba(255, 0, 0, 255));
        const QImage result = areaAveraged(source, QSize(1, 1), 1);
        QCOMPARE(result.pixel(0, 0), qRgba(128, 0, 0, 128));
    }

    void aFineCheckerboardBecomesEvenGrey() {
        QImage board(600, 400, QImage::Format_RGB32);
        for (int y = 0; y < board.height(); ++y)
            for (int x = 0; x < board.width(); ++x)
                board.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        // A result pixel covers about 3.47 by 3.60 source pixels, some 12.5 in area, in which
        // black and white nearly balance. Picking single source pixels instead would give 0 or 255
        // and a visible pattern.
        const QImage result = areaAveraged(board, QSize(173, 111), 1);
        for (int y = 0; y < result.height(); ++y)
            for (int x = 0; x < result.width(); ++x)
                QVERIFY2(
                    std::abs(qGray(result.pixel(x, y)) - 128) <= 12,
                    qPrintable(
                        QStringLiteral("%1,%2: %3").arg(x).arg(y).arg(qGray(result.pixel(x, y)))));
    }

    void refusesWhatIsNoReduction_data() {
        QTest::addColumn<QImage>("source");
        QTest::addColumn<QSize>("to");
        const QImage picture = noise(QSize(20, 10), QImage::Format_RGB32, 1);
        // A null picture is the answer to each of these. The last two sizes are smaller than the
        // 20 by 10 picture in one direction and larger in the other, so growth in one direction is
        // enough to be refused.
        QTest::newRow("no picture") << QImage() << QSize(2, 2);
        QTest::newRow("an empty size") << picture << QSize(0, 5);
        QTest::newRow("wider than the picture") << picture << QSize(21, 5);
        QTest::newRow("taller than the picture") << picture << QSize(10, 11);
    }
    void refusesWhatIsNoReduction() {
        QFETCH(QImage, source);
        QFETCH(QSize, to);
        QVERIFY(areaAveraged(source, to, 4).isNull());
    }

    void anyNumberOfThreadsGivesTheSamePixels_data() {
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("RGB32") << QImage::Format_RGB32;
        QTest::newRow("grey") << QImage::Format_Grayscale8;
        QTest::newRow("converted a row at a time") << QImage::Format_RGB888;
    }
    void anyNumberOfThreadsGivesTheSamePixels() {
        QFETCH(QImage::Format, format);
        // 1201 rows into 247 is a factor of about 4.86, and no result row but the first begins on
        // a whole source row. Wherever the work is cut into bands, neighbours need shares of the
        // same source row, and a band that rounds or starts differently shows.
        const QImage source = noise(QSize(1500, 1201), format, 3);
        for (const auto &[kernels, name] : everyKernel) {
            const QImage one = areaAveraged(source, QSize(311, 247), 1, kernels);
            // With 64 threads there are fewer than 4 of the 247 result rows for each, which tries
            // very thin bands.
            for (const int threads : {2, 3, 8, 64})
                QVERIFY2(
                    samePixels(areaAveraged(source, QSize(311, 247), threads, kernels), one),
                    qPrintable(QStringLiteral("%1 kernels, %2 threads").arg(name).arg(threads)));
        }
    }

    void threadsThatCannotStartLeaveTheirBandsToTheOthers_data() {
        QTest::addColumn<int>("spareThreads");
        QTest::newRow("no thread can start") << 0;
        QTest::newRow("one thread can start") << 1;
    }
    void threadsThatCannotStartLeaveTheirBandsToTheOthers() {
        QFETCH(int, spareThreads);
        const QImage source = noise(QSize(2400, 1600), QImage::Format_ARGB32_Premultiplied, 5);
        // Made with one thread and before the limit applies, so that the child has a reference
        // that depends on no helper thread.
        const QImage expected = areaAveraged(source, QSize(480, 320), 1);
        QCOMPARE(runWithThreadLimit(spareThreads,
                                    [&] {
                                        ::alarm(60); // a lost band would wait forever
                                        return samePixels(areaAveraged(source, QSize(480, 320), 8),
                                                          expected)
                                                   ? 0
                                                   : 1;
                                    }),
                 0);
    }

    // The image control draws a reduced picture from its rendition, made on the spot, with no
    // thread to spare as well.
    void theImageControlDrawsTheRenditionWithoutSpareThreads() {
        const QImage picture = noise(QSize(2000, 1500), QImage::Format_RGB32, 9);
        // 2000 by 1500 at a scale of 0.2 is 400 by 300. samePixels() compares sizes first, so the
        // control must also have shrunk to exactly that.
        const QImage expected = areaAveraged(picture, QSize(400, 300), 1);
        QCOMPARE(runWithThreadLimit(0,
                                    [&] {
                                        ::alarm(60);
                                        TForm form;
                                        // The client area of 500 by 400 leaves room for the whole
                                        // reduced picture, so nothing of it is cut off.
                                        form.SetClientWidth(500);
                                        form.SetClientHeight(400);
                                        auto *image = new TImageControl(&form);
                                        image->SetBounds(0, 0, 2000, 1500);
                                        form.Show();
                                        image->Bitmap().Assign(picture);
                                        image->SetScale(0.2f, 0.2f);
                                        // The grab is converted to RGB32 because samePixels()
                                        // refuses pictures of different formats, and an average of
                                        // an RGB32 source has that one.
                                        const QImage shown =
                                            image->Widget()->grab().toImage().convertToFormat(
                                                QImage::Format_RGB32);
                                        return samePixels(shown, expected) ? 0 : 1;
                                    }),
                 0);
    }
};

// Written out in place of a Qt Test main macro so that a TApplication exists and is initialised
// before the case that shows a form. It is declared before the test object and so outlives it.
int main(int argc, char **argv) {
    TApplication application(argc, argv);
    application.Initialize();
    AreaAverageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_areaaverage.moc"
