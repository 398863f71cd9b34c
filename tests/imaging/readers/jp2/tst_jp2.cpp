/*
 * Checks the JPEG 2000 reader, mostly through QImageReader, on files made here and on a corpus on
 * disk. For generated files the expected pixel comes from the same function that fed the encoder,
 * while valid corpus files are compared with OpenJPEG's own decode. Tests of palettes, profiles
 * and channel definitions put JP2 boxes together by hand around a bare codestream. The tests share
 * one temporary directory and Qt's process-wide allocation limit, which init sets again before
 * each row.
 */
#include "endianbytes.h"
#include "jp2fixture.h"
#include "jp2handler.h"
#include "openjpegreference.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <array>
#include <cmath>
#include <functional>

using PixelFunction = std::function<QRgb(int x, int y)>;
// Lets a data table carry the function: addColumn and QFETCH need a registered type.
Q_DECLARE_METATYPE(PixelFunction)

// How a corpus file's decoded components make its pixels: the colour model and the component
// of its opacity (-1 for none).
struct CorpusChannels {
    // Grey uses component 0, Rgb and Ycc use 0 to 2, and Cmyk uses 0 to 3 with black last.
    enum class Model { Grey, Rgb, Ycc, Cmyk };
    Model model = Model::Rgb;
    int alpha = -1;
};
Q_DECLARE_METATYPE(CorpusChannels)

namespace {

// The one step serves both directions: 2 gives one sample for each 2 x 2 block of pixels.
FixtureComponent plane(int precision, std::function<int(int, int)> sample, bool isSigned = false,
                       int step = 1) {
    FixtureComponent component;
    component.precision = precision;
    component.isSigned = isSigned;
    component.dx = step;
    component.dy = step;
    component.sample = std::move(sample);
    return component;
}

// The image origin stays at (0, 0); a test that needs another sets x0 and y0 on the result.
FixtureImage fixture(int width, int height, OPJ_COLOR_SPACE colourSpace,
                     QList<FixtureComponent> components, bool boxFile = true) {
    FixtureImage image;
    image.width = width;
    image.height = height;
    image.colourSpace = colourSpace;
    image.components = std::move(components);
    image.boxFile = boxFile;
    return image;
}

// Adding half the divisor rounds to the nearest level: a 12-bit 2048 gives (522240 + 2047) / 4095
// = 128, where plain division gives 127. An 8-bit value comes back unchanged. The value must lie
// between 0 and the largest of its precision, and 64 bits keep the product from overflowing for
// deep samples.
int scaleTo8(qint64 value, int precision) {
    const qint64 max = (qint64(1) << precision) - 1;
    return int((value * 255 + max / 2) / max);
}

// Conversion sums can leave the byte range, so the clamp is needed: luma 250 with a red chroma of
// 178 gives 320.1, which becomes 255.
int clampByte(double value) {
    return std::clamp(int(std::lround(value)), 0, 255);
}

// Chroma is centred on 128, so 128 in both planes gives a grey equal to the luma.
QRgb yccToRgb(int y, int cb, int cr) {
    return qRgb(clampByte(y + 1.402 * (cr - 128)),
                clampByte(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)),
                clampByte(y + 1.772 * (cb - 128)));
}

// The component sample that covers image pixel `pixel` on the reference grid, clamped to the
// samples the component has.
int sampleIndex(int origin, int pixel, int step, int samples) {
    // Samples lie at multiples of the step on the reference grid, so the first one inside the
    // image has the index origin / step rounded up. With origin 3 and step 2 that is 2: pixel 1
    // gives 4 / 2 - 2 = 0 and pixel 3 gives 1. Pixel 0 gives 3 / 2 - 2 = -1, before the first
    // sample, and the clamp brings it to 0.
    const int first = (origin + step - 1) / step;
    return std::clamp((origin + pixel) / step - first, 0, samples - 1);
}

// The pattern functions serve twice, as samples for the encoder and as the expected pixels, so
// they must depend on x and y alone. The red one varies only along x and the green one only along
// y, which makes swapped channels or axes show.
int grey8(int x, int y) {
    return (x * 37 + y * 11) & 255;
}
int red8(int x, int) {
    return (x * 5) & 255;
}
int green8(int, int y) {
    return (y * 7) & 255;
}
int blue8(int x, int y) {
    return (x * y) & 255;
}
int alpha8(int x, int y) {
    return (x * 16 + y) & 255;
}
int luma(int x, int y) {
    return (x * 9 + y * 3) & 255;
}
// The remainder adds -50 to 49, so the chroma stays within 78 to 177, on both sides of the neutral
// 128. The red chroma does the same along y.
int blueChroma(int x, int) {
    return 128 + (x * 23) % 100 - 50;
}
int redChroma(int, int y) {
    return 128 + (y * 17) % 100 - 50;
}

// The length includes the eight bytes of length and type: the 14 bytes of an image header make a
// box of 22.
QByteArray box(const char *type, const QByteArray &content) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(8 + content.size()), out.data());
    return out + QByteArray(type, 4) + content;
}

// The length is spelled out because the data begins with zero bytes, at which a conversion from a
// plain string would stop.
const QByteArray jp2Signature("\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A", 12);

// The brand, a minor version of 0, and a compatibility list that names the same brand once.
QByteArray fileTypeBox() {
    return box("ftyp", "jp2 " + bigEndian32(0) + "jp2 ");
}

// The height goes before the width. The first 7 is the bit depth less one, so 8 bits unsigned, and
// the second is the compression type that JP2 prescribes.
QByteArray imageHeaderBox(quint32 width, quint32 height, quint16 components) {
    return box("ihdr", bigEndian32(height) + bigEndian32(width) + bigEndian16(components) +
                           QByteArray("\x07\x07\x00\x00", 4));
}

// Method 1 says that a number names the colour space, and 16 is sRGB. Tests that need grey or CMYK
// write the same box with 17 or 12.
QByteArray srgbColourBox() {
    return box("colr", QByteArray("\x01\x00\x00", 3) + bigEndian32(16));
}

// A codestream main header declaring a single-tile image, then the end marker and no tiles.
QByteArray bareSizHeader(quint32 width, quint32 height, quint32 tileSide) {
    // The segment length counts itself but not its marker: 38 fixed bytes and 3 for the one
    // component.
    QByteArray siz = QByteArray("\xFF\x4F\xFF\x51", 4) + bigEndian16(38 + 3) + bigEndian16(0);
    // The order is image extent, image offset, tile size, tile offset, each as a horizontal and a
    // vertical value.
    for (quint32 value : {width, height, 0u, 0u, tileSide, tileSide, 0u, 0u})
        siz += bigEndian32(value);
    // One component of 8 bits, stored as 7, with a step of 1 both ways.
    return siz + bigEndian16(1) + QByteArray("\x07\x01\x01", 3) + QByteArray("\xFF\xD9", 2);
}

// An empty path means that the file could not be opened or was written short. Opening for writing
// empties an existing file, so rows may use the same name again.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    return path;
}

// CORPUS_DIR must be a string literal from the build, since it is joined to the slash at compile
// time.
QString corpusDir(const QString &sub) {
    return QStringLiteral(CORPUS_DIR "/") + sub;
}

} // namespace

// A slot whose name ends in _data fills the table for the slot named before it, which then runs
// once for each row.
class Jp2Test : public QObject {
    Q_OBJECT

private slots:
    // The limit is static in QImageReader, counted in megabytes, and outlives the test that
    // changes it. QTest calls init before each row, so a test sets its own limit after this one.
    void init() { QImageReader::setAllocationLimit(128); }

    void decodesGeneratedImages_data();
    void decodesGeneratedImages();
    void embeddedIccProfileBecomesTheColorSpace_data();
    void embeddedIccProfileBecomesTheColorSpace();
    void appliesPalettesThroughUnusualBoxLayouts_data();
    void appliesPalettesThroughUnusualBoxLayouts();
    void followsColourAndChannelDefinitionBoxes_data();
    void followsColourAndChannelDefinitionBoxes();
    void recognisesSignaturesAndReportsSize_data();
    void recognisesSignaturesAndReportsSize();
    void allocationLimitCountsOpenJpegPlanes_data();
    void allocationLimitCountsOpenJpegPlanes();
    void hugeDeclaredSizesFailAtOnce_data();
    void hugeDeclaredSizesFailAtOnce();
    void decodesCorpusFiles_data();
    void decodesCorpusFiles();
    void brokenCorpusFilesFailCleanly_data();
    void brokenCorpusFilesFailCleanly();
    void truncatedCorpusFilesAreHarmless_data();
    void truncatedCorpusFilesAreHarmless();
    void icnsWithJpeg2000ElementsDecodes();

private:
    // Deleted with its files when the test object goes.
    QTemporaryDir m_dir;
};

void Jp2Test::decodesGeneratedImages_data() {
    QTest::addColumn<FixtureImage>("source");
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<PixelFunction>("expected");
    // The greatest difference allowed in one channel: 0 where samples are copied or scaled in
    // whole numbers, 1 where YCC is converted and the two sides may round differently.
    QTest::addColumn<int>("tolerance");

    const auto greyPixel = [](int x, int y) { return qRgb(grey8(x, y), grey8(x, y), grey8(x, y)); };
    const auto rgbPixel = [](int x, int y) { return qRgb(red8(x, y), green8(x, y), blue8(x, y)); };
    const auto rgbaPixel = [](int x, int y) {
        return qRgba(red8(x, y), green8(x, y), blue8(x, y), alpha8(x, y));
    };
    const QList<FixtureComponent> rgb = {plane(8, red8), plane(8, green8), plane(8, blue8)};

    // Both forms, because a bare codestream has no box to name its colour space and the reader
    // must go by the components.
    for (bool boxFile : {true, false}) {
        const char *form = boxFile ? "JP2" : "bare codestream";
        QTest::addRow("8-bit grey, %s", form)
            << fixture(33, 17, OPJ_CLRSPC_GRAY, {plane(8, grey8)}, boxFile)
            << QImage::Format_Grayscale8 << PixelFunction(greyPixel) << 0;
        QTest::addRow("8-bit RGB, %s", form)
            << fixture(40, 24, OPJ_CLRSPC_SRGB, rgb, boxFile) << QImage::Format_RGB32
            << PixelFunction(rgbPixel) << 0;
    }

    // With no box to name the opacity, the number of components decides: two are grey and alpha,
    // and four, in the next row, are RGB and alpha.
    QTest::newRow("grey with alpha as the second component of a bare codestream")
        << fixture(20, 20, OPJ_CLRSPC_UNSPECIFIED, {plane(8, grey8), plane(8, alpha8)}, false)
        << QImage::Format_ARGB32 << PixelFunction([](int x, int y) {
               return qRgba(grey8(x, y), grey8(x, y), grey8(x, y), alpha8(x, y));
           })
        << 0;
    QTest::newRow("RGB with alpha as the fourth component of a bare codestream")
        << fixture(24, 16, OPJ_CLRSPC_UNSPECIFIED, rgb + QList{plane(8, alpha8)}, false)
        << QImage::Format_ARGB32 << PixelFunction(rgbaPixel) << 0;
    // The same four planes as in the row above, but here the file itself says which one is the
    // opacity.
    FixtureComponent definedAlpha = plane(8, alpha8);
    definedAlpha.alpha = true;
    QTest::newRow("RGB with alpha named by a channel definition box")
        << fixture(24, 16, OPJ_CLRSPC_SRGB, rgb + QList{definedAlpha}) << QImage::Format_ARGB32
        << PixelFunction(rgbaPixel) << 0;

    // At (3, 3) the sample is 684, and (684 * 255 + 2047) / 4095 gives 43, where cutting off the
    // fraction would give 42.
    const auto bits12 = [](int x, int y) { return (x * 97 + y * 131) % 4096; };
    QTest::newRow("12-bit grey scales to 8 bits with rounding")
        << fixture(30, 30, OPJ_CLRSPC_GRAY, {plane(12, bits12)}) << QImage::Format_Grayscale8
        << PixelFunction([=](int x, int y) {
               const int v = scaleTo8(bits12(x, y), 12);
               return qRgb(v, v, v);
           })
        << 0;
    // Scaling divides by 65535, which is not the same as dropping the low byte: the red sample at
    // (0, 1) is 2029 and becomes 8, while its high byte is 7.
    const auto bits16 = [](int x, int y) { return (x * 1031 + y * 2029) % 65536; };
    const auto bits16b = [](int x, int y) { return (x * 4099 + y * 17) % 65536; };
    QTest::newRow("16-bit RGB scales to 8 bits with rounding")
        << fixture(30, 20, OPJ_CLRSPC_SRGB,
                   {plane(16, bits16), plane(16, bits16b), plane(16, bits16)})
        << QImage::Format_RGB32 << PixelFunction([=](int x, int y) {
               return qRgb(scaleTo8(bits16(x, y), 16), scaleTo8(bits16b(x, y), 16),
                           scaleTo8(bits16(x, y), 16));
           })
        << 0;
    // The largest one-bit sample is 1, so it has to be stretched to 255, not copied.
    const auto bit = [](int x, int y) { return (x + y) & 1; };
    QTest::newRow("1-bit grey spans black to white")
        << fixture(16, 9, OPJ_CLRSPC_GRAY, {plane(1, bit)}, false) << QImage::Format_Grayscale8
        << PixelFunction(
               [=](int x, int y) { return bit(x, y) ? qRgb(255, 255, 255) : qRgb(0, 0, 0); })
        << 0;
    // The samples run from -128 to 127, and adding 128 makes the lowest black and the highest
    // white.
    const auto signed8 = [](int x, int y) { return ((x * 3 + y * 5) & 255) - 128; };
    QTest::newRow("signed 8-bit grey is offset by half its range")
        << fixture(32, 8, OPJ_CLRSPC_GRAY, {plane(8, signed8, true)}) << QImage::Format_Grayscale8
        << PixelFunction([=](int x, int y) {
               const int v = signed8(x, y) + 128;
               return qRgb(v, v, v);
           })
        << 0;
    // The offset comes before the scaling, which needs a range that starts at 0: -32768 becomes 0
    // and 32767 becomes 65535, then 255.
    const auto signed16 = [](int x, int y) { return (x * 2311 + y * 977) % 65536 - 32768; };
    QTest::newRow("signed 16-bit grey is offset, then scaled")
        << fixture(32, 8, OPJ_CLRSPC_GRAY, {plane(16, signed16, true)}, false)
        << QImage::Format_Grayscale8 << PixelFunction([=](int x, int y) {
               const int v = scaleTo8(signed16(x, y) + 32768, 16);
               return qRgb(v, v, v);
           })
        << 0;

    // One luma sample for each pixel and one chroma sample for each 2 x 2 block. In a picture of
    // 31 x 21 the chroma planes are 16 x 11, and the last column and row of blocks are only partly
    // inside the picture.
    const QList<FixtureComponent> ycc = {plane(8, luma), plane(8, blueChroma, false, 2),
                                         plane(8, redChroma, false, 2)};
    // Halving the pixel's position is right only for an image origin of (0, 0), where pixels 0 and
    // 1 share chroma sample 0. The row with an odd origin goes through sampleIndex instead.
    const auto yccPixel = [](int x, int y) {
        return yccToRgb(luma(x, y), blueChroma(x / 2, y / 2), redChroma(x / 2, y / 2));
    };
    QTest::newRow("sYCC with 2x2 subsampled chroma, JP2")
        << fixture(31, 21, OPJ_CLRSPC_SYCC, ycc) << QImage::Format_RGB32 << PixelFunction(yccPixel)
        << 1;
    // Nothing in this file names a colour space: chroma planes coarser than the first plane are
    // the sign the reader has to go by.
    QTest::newRow("subsampled chroma in a bare codestream is taken for YCC")
        << fixture(31, 21, OPJ_CLRSPC_UNSPECIFIED, ycc, false) << QImage::Format_RGB32
        << PixelFunction(yccPixel) << 1;
    // With an odd origin the first column and the first row are not the start of a 2 x 2 block, so
    // the chroma pairs shift by one pixel.
    FixtureImage offset = fixture(29, 19, OPJ_CLRSPC_SYCC, ycc);
    offset.x0 = 3;
    offset.y0 = 1;
    QTest::newRow("odd image origin with subsampled chroma")
        << offset << QImage::Format_RGB32 << PixelFunction([](int x, int y) {
               // Only pixel 0 of each axis is clamped, from -1 to 0. The last column, 28, gives 31
               // / 2 - 2 = 13 and the last row, 18, gives 19 / 2 - 1 = 8, so the upper limits are
               // not reached.
               const int cx = sampleIndex(3, x, 2, 16);
               const int cy = sampleIndex(1, y, 2, 10);
               return yccToRgb(luma(x, y), blueChroma(cx, cy), redChroma(cx, cy));
           })
        << 1;
}

void Jp2Test::decodesGeneratedImages() {
    QFETCH(FixtureImage, source);
    QFETCH(QImage::Format, format);
    QFETCH(PixelFunction, expected);
    QFETCH(int, tolerance);

    // The fixture is encoded without loss, so the tolerance need not allow for compression.
    const QByteArray encoded = encodeFixture(source);
    QVERIFY(!encoded.isEmpty());
    // The row's name becomes the file's name, so it must not hold a slash or another character
    // that a file name cannot have.
    const QString path =
        writeFile(m_dir, QString::fromLatin1(QTest::currentDataTag()) + ".jp2", encoded);
    QImageReader reader(path, "jp2");
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(source.width, source.height));
    // The format needs a check of its own, because pixel() returns an ARGB value whatever the
    // format and would hide a wrong one.
    QCOMPARE(image.format(), format);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb got = image.pixel(x, y);
            const QRgb want = expected(x, y);
            // Opacity counts like a colour, so an alpha channel that is lost or made up fails the
            // row.
            const int error = std::max(
                {std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                 std::abs(qBlue(got) - qBlue(want)), std::abs(qAlpha(got) - qAlpha(want))});
            if (error > tolerance)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(got, 8, 16)
                                     .arg(want, 8, 16)));
        }
    }
}

void Jp2Test::embeddedIccProfileBecomesTheColorSpace_data() {
    QTest::addColumn<QByteArray>("profileClass");
    QTest::newRow("display profile") << QByteArray("mntr");
    QTest::newRow("input profile, as cameras and scanners write") << QByteArray("scnr");
}

void Jp2Test::embeddedIccProfileBecomesTheColorSpace() {
    QFETCH(QByteArray, profileClass);
    QByteArray profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    // The device class is the four-byte field at offset 12 of an ICC header. Overwriting it with
    // four other bytes keeps the profile's length and its tag offsets true.
    profile.replace(12, 4, profileClass);
    // OpenJPEG's encoder cannot write a profile, so the boxes are put together here.
    const QByteArray codestream =
        encodeFixture(fixture(16, 16, OPJ_CLRSPC_UNSPECIFIED,
                              {plane(8, red8), plane(8, green8), plane(8, blue8)}, false));
    QVERIFY(!codestream.isEmpty());
    // Method 2 in the colour box says that an ICC profile follows, in place of a number for the
    // colour space. The codestream was encoded without boxes because it goes inside one here.
    const QByteArray file = jp2Signature + fileTypeBox() +
                            box("jp2h", imageHeaderBox(16, 16, 3) +
                                            box("colr", QByteArray("\x02\x00\x00", 3) + profile)) +
                            box("jp2c", codestream);

    const QString path = writeFile(m_dir, "icc.jp2", file);
    const QImage image = QImageReader(path, "jp2").read();
    QVERIFY(!image.isNull());
    QVERIFY(image.colorSpace().isValid());
    // Comparing the primaries shows that the profile in the file was read, not just that some
    // colour space was set.
    QCOMPARE(image.colorSpace().primaries(), QColorSpace::Primaries::AdobeRgb);
    // Tagged, not converted: the samples are the ones encoded.
    QCOMPARE(image.pixel(7, 9), qRgb(red8(7, 9), green8(7, 9), blue8(7, 9)));
}

void Jp2Test::appliesPalettesThroughUnusualBoxLayouts_data() {
    QTest::addColumn<bool>("unusualLengths");
    QTest::newRow("plain box lengths") << false;
    QTest::newRow("64-bit header box length, codestream box running to the end") << true;
}

void Jp2Test::appliesPalettesThroughUnusualBoxLayouts() {
    QFETCH(bool, unusualLengths);
    const int width = 64;
    const int height = 4;
    // For x below 64 and y below 4 this takes each value from 0 to 255 exactly once, so the whole
    // palette is looked up.
    const auto index = [](int x, int y) { return (x * 4 + y) & 255; };
    // Red rises while green falls, and blue climbs three times as fast and wraps, so a wrong entry
    // or a swapped column changes the colour.
    const auto entry = [](int i) { return qRgb(i, 255 - i, (i * 3) & 255); };
    const QByteArray codestream =
        encodeFixture(fixture(width, height, OPJ_CLRSPC_UNSPECIFIED, {plane(8, index)}, false));
    QVERIFY(!codestream.isEmpty());

    // The palette starts with its number of entries in two bytes and its number of columns in one,
    // then the depth of each column less one. The second QByteArray is therefore three bytes of
    // value 7, for 8 bits each.
    QByteArray palette = bigEndian16(256) + QByteArray(1, 3) + QByteArray(3, 7);
    for (int i = 0; i < 256; ++i)
        palette.append(char(qRed(entry(i))))
            .append(char(qGreen(entry(i))))
            .append(char(qBlue(entry(i))));
    // Every output channel maps component 0 through its palette column.
    QByteArray mapping;
    // An entry is four bytes: the component in two, then 1 for a lookup through the palette, then
    // the column.
    for (char column = 0; column < 3; ++column)
        mapping += bigEndian16(0) + QByteArray(1, 1) + QByteArray(1, column);
    // The image header counts the components of the codestream, which is 1, not the three channels
    // that the palette makes of it.
    const QByteArray headerContent = imageHeaderBox(width, height, 1) + srgbColourBox() +
                                     box("pclr", palette) + box("cmap", mapping);

    QByteArray file = jp2Signature + fileTypeBox();
    if (unusualLengths) {
        // A length field of 1 means that the real length follows the type in 64 bits. The box
        // header then takes 4 + 4 + 8 = 16 bytes, which count towards that length.
        QByteArray length(8, '\0');
        qToBigEndian<quint64>(16 + headerContent.size(), length.data());
        file += bigEndian32(1) + "jp2h" + length + headerContent;
        // A length of 0 lets the box run to the end of the file, so it has to be the last one.
        file += bigEndian32(0) + "jp2c" + codestream;
    } else {
        file += box("jp2h", headerContent) + box("jp2c", codestream);
    }

    const QString path = writeFile(m_dir, "palette.jp2", file);
    QImageReader reader(path, "jp2");
    // Asked before the read, so the size has to be found through the unusual box lengths as well.
    QCOMPARE(reader.size(), QSize(width, height));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            QCOMPARE(image.pixel(x, y), entry(index(x, y)));
    }
}

void Jp2Test::followsColourAndChannelDefinitionBoxes_data() {
    QTest::addColumn<QList<FixtureComponent>>("components");
    // The content of the header superbox without its own length and type, which the test adds.
    QTest::addColumn<QByteArray>("headerBoxes");
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<PixelFunction>("expected");

    const auto cyan = [](int x, int) { return (x * 13) & 255; };
    const auto magenta = [](int, int y) { return (y * 29) & 255; };
    const auto yellow = [](int x, int y) { return (x * y * 5) & 255; };
    // Black stays below 128, so the white it leaves is at least 128 and the other inks still show.
    const auto black = [](int x, int y) { return (x + y * 3) & 127; };
    // Four components would pass for RGB with alpha if the colour box were ignored.
    QTest::newRow("CMYK is shown as RGB, not as RGB with alpha")
        << QList{plane(8, cyan), plane(8, magenta), plane(8, yellow), plane(8, black)}
        << imageHeaderBox(16, 16, 4) + box("colr", QByteArray("\x01\x00\x00", 3) + bigEndian32(12))
        << QImage::Format_RGB32 << PixelFunction([=](int x, int y) {
               // Each ink is taken from the light that black leaves: at (1, 0) cyan is 13 and
               // black 1, so red is 242 * 254 / 255 = 241.
               const int white = 255 - black(x, y);
               return qRgb((255 - cyan(x, y)) * white / 255, (255 - magenta(x, y)) * white / 255,
                           (255 - yellow(x, y)) * white / 255);
           });

    // Channel 0 is grey, channel 1 its premultiplied opacity.
    const QByteArray definitions = bigEndian16(2) + bigEndian16(0) + bigEndian16(0) +
                                   bigEndian16(1) + bigEndian16(1) + bigEndian16(2) +
                                   bigEndian16(0);
    QTest::newRow("premultiplied alpha keeps colour within opacity")
        << QList{plane(8, grey8), plane(8, alpha8)}
        << imageHeaderBox(16, 16, 2) +
               box("colr", QByteArray("\x01\x00\x00", 3) + bigEndian32(17)) +
               box("cdef", definitions)
        << QImage::Format_ARGB32_Premultiplied << PixelFunction([](int x, int y) {
               // The grey pattern can exceed the opacity, which a premultiplied pixel may not, so
               // the reader is expected to cut it down: at (1, 0) the grey is 37 and the opacity
               // 16, which gives 16.
               const int grey = std::min(grey8(x, y), alpha8(x, y));
               return qRgba(grey, grey, grey, alpha8(x, y));
           });

    // The opacity stored first, the colours after it in reverse order: the definition moves
    // them into place, and the opacity must stay premultiplied opacity on the way.
    const auto red = [](int x, int y) { return std::min((x * 17) & 255, alpha8(x, y)); };
    const auto green = [](int x, int y) { return std::min((y * 11) & 255, alpha8(x, y)); };
    const auto blue = [](int x, int y) { return std::min((x * y * 3) & 255, alpha8(x, y)); };
    // After the count the numbers go in threes: channel 0 is premultiplied opacity for the whole
    // picture, and channels 1, 2 and 3 are the third, second and first colour. The colours are
    // already within the opacity, so a difference here means a channel in the wrong place, not a
    // missing clamp.
    const QByteArray reordered = bigEndian16(4) + bigEndian16(0) + bigEndian16(2) + bigEndian16(0) +
                                 bigEndian16(1) + bigEndian16(0) + bigEndian16(3) + bigEndian16(2) +
                                 bigEndian16(0) + bigEndian16(2) + bigEndian16(3) + bigEndian16(0) +
                                 bigEndian16(1);
    QTest::newRow("premultiplied opacity stored ahead of reordered colours stays opacity")
        << QList{plane(8, alpha8), plane(8, blue), plane(8, green), plane(8, red)}
        << imageHeaderBox(16, 16, 4) +
               box("colr", QByteArray("\x01\x00\x00", 3) + bigEndian32(16)) + box("cdef", reordered)
        << QImage::Format_ARGB32_Premultiplied << PixelFunction([=](int x, int y) {
               return qRgba(red(x, y), green(x, y), blue(x, y), alpha8(x, y));
           });

    // A definition entry: the channel, its type (0 colour, 1 opacity, 2 premultiplied
    // opacity, 65535 unspecified) and what it belongs to (0 the whole picture, k the k-th
    // colour, 65535 nothing).
    const auto entries = [](std::initializer_list<std::array<quint16, 3>> list) {
        // The count comes first, then six bytes for each entry, so five entries make a content of
        // 32 bytes.
        QByteArray bytes = bigEndian16(quint16(list.size()));
        for (const auto &[channel, type, association] : list)
            bytes += bigEndian16(channel) + bigEndian16(type) + bigEndian16(association);
        return bytes;
    };
    const auto straight = [](int x, int y) {
        return qRgba(red8(x, y), green8(x, y), blue8(x, y), alpha8(x, y));
    };
    // Its values differ from those of the opacity, so a reader that takes the last of the five
    // channels for alpha gives wrong pixels.
    const auto extra = [](int x, int y) { return (x * 3 + y * 5) & 255; };
    QTest::newRow("an opacity channel ahead of a channel of no kind is the picture's opacity")
        << QList{plane(8, red8), plane(8, green8), plane(8, blue8), plane(8, alpha8),
                 plane(8, extra)}
        << imageHeaderBox(16, 16, 5) + srgbColourBox() +
               box("cdef", entries({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}, {4, 65535, 65535}}))
        << QImage::Format_ARGB32 << PixelFunction(straight);
    // The picture expected is that of the row above: only the definition box can tell the reader
    // that the channels are stored in another order.
    QTest::newRow("an opacity stored first, ahead of reordered colours and a channel of no kind")
        << QList{plane(8, alpha8), plane(8, blue8), plane(8, green8), plane(8, red8),
                 plane(8, extra)}
        << imageHeaderBox(16, 16, 5) + srgbColourBox() +
               box("cdef", entries({{0, 1, 0}, {1, 0, 3}, {2, 0, 2}, {3, 0, 1}, {4, 65535, 65535}}))
        << QImage::Format_ARGB32 << PixelFunction(straight);
    // The opacity of the red alone: the picture as a whole has none.
    QTest::newRow("an opacity that belongs to one colour is not the picture's")
        << QList{plane(8, alpha8), plane(8, blue8), plane(8, green8), plane(8, red8)}
        << imageHeaderBox(16, 16, 4) + srgbColourBox() +
               box("cdef", entries({{0, 1, 1}, {1, 0, 3}, {2, 0, 2}, {3, 0, 1}}))
        << QImage::Format_RGB32
        << PixelFunction([](int x, int y) { return qRgb(red8(x, y), green8(x, y), blue8(x, y)); });
}

void Jp2Test::followsColourAndChannelDefinitionBoxes() {
    QFETCH(QList<FixtureComponent>, components);
    QFETCH(QByteArray, headerBoxes);
    QFETCH(QImage::Format, format);
    QFETCH(PixelFunction, expected);

    // A bare codestream brings no colour information of its own, so what the reader knows of the
    // channels comes from the row's boxes.
    const QByteArray codestream =
        encodeFixture(fixture(16, 16, OPJ_CLRSPC_UNSPECIFIED, components, false));
    QVERIFY(!codestream.isEmpty());
    const QByteArray file =
        jp2Signature + fileTypeBox() + box("jp2h", headerBoxes) + box("jp2c", codestream);
    const QImage image = QImageReader(writeFile(m_dir, "boxes.jp2", file), "jp2").read();
    QVERIFY(!image.isNull());
    QCOMPARE(image.format(), format);
    // Rows are compared as stored, so the table may hold only formats of four bytes a pixel.
    // Premultiplied values are not divided by their alpha, and the unused byte of an RGB32 pixel
    // must be 255, as qRgb makes it.
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(line[x], expected(x, y));
    }
}

void Jp2Test::recognisesSignaturesAndReportsSize_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("isJp2");
    QTest::newRow("JP2 box file") << encodeFixture(
                                         fixture(21, 13, OPJ_CLRSPC_GRAY, {plane(8, grey8)}))
                                  << true;
    QTest::newRow("bare codestream")
        << encodeFixture(fixture(21, 13, OPJ_CLRSPC_GRAY, {plane(8, grey8)}, false)) << true;
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << false;
    // The start marker alone must not be enough to claim a file.
    QTest::newRow("first half of a codestream signature") << QByteArray("\xFF\x4F", 2) << false;
    QTest::newRow("empty file") << QByteArray() << false;
}

void Jp2Test::recognisesSignaturesAndReportsSize() {
    QFETCH(QByteArray, data);
    QFETCH(bool, isJp2);

    QBuffer buffer(&data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(Jp2Handler::canRead(&buffer), isJp2);
    // Qt may offer the same device to several handlers in turn, so the check must leave the
    // position where it was.
    QCOMPARE(buffer.pos(), 0);

    // Found by content alone, whatever the file is called.
    const QString path = writeFile(m_dir, "unnamed.bin", data);
    // No format is given, so Qt has to ask its plugins about the content.
    QImageReader reader(path);
    QCOMPARE(reader.format() == "jp2", isJp2);
    if (!isJp2)
        return;
    // Both rows that get this far were encoded at 21 x 13.
    QCOMPARE(reader.size(), QSize(21, 13));
    QCOMPARE(reader.read().size(), QSize(21, 13));
}

void Jp2Test::allocationLimitCountsOpenJpegPlanes_data() {
    QTest::addColumn<int>("limitMegabytes");
    QTest::addColumn<bool>("decodes");
    // 512 x 512 RGB: the image takes 1 MB, OpenJPEG's three int32 planes 3 MB, both held at
    // once, with some bookkeeping for the code-blocks.
    QTest::newRow("limit above the image but below the planes") << 2 << false;
    // The planes take 512 * 512 * 4 * 3 = 3145728 bytes, exactly 3 MB, so this row fails only if
    // what comes on top of them is counted too.
    QTest::newRow("limit above the planes but below the planes and the image") << 3 << false;
    QTest::newRow("limit above the planes, the image and the bookkeeping") << 5 << true;
    // A limit of 0 turns Qt's check off.
    QTest::newRow("no limit") << 0 << true;
}

void Jp2Test::allocationLimitCountsOpenJpegPlanes() {
    QFETCH(int, limitMegabytes);
    QFETCH(bool, decodes);
    // Encoded once for the four rows, which differ in the limit alone.
    static const QByteArray encoded = encodeFixture(fixture(
        512, 512, OPJ_CLRSPC_SRGB, {plane(8, red8), plane(8, green8), plane(8, blue8)}, false));
    const QString path = writeFile(m_dir, "limit.j2k", encoded);

    QImageReader::setAllocationLimit(limitMegabytes);
    QImageReader reader(path, "jp2");
    // The size comes from the header, so it must be known even where the limit then refuses the
    // pixels.
    QCOMPARE(reader.size(), QSize(512, 512));
    QCOMPARE(!reader.read().isNull(), decodes);
}

void Jp2Test::hugeDeclaredSizesFailAtOnce_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("limitMegabytes");
    QTest::addColumn<QSize>("declared");

    // A header of 47 bytes that declares ten billion samples, or 40 GB as int32 values.
    const QByteArray huge = bareSizHeader(100000, 100000, 100000);
    QTest::newRow("100000 x 100000 codestream") << huge << 128 << QSize(100000, 100000);
    // Without Qt's limit the reader has to refuse the picture on grounds of its own.
    QTest::newRow("100000 x 100000 codestream with no allocation limit")
        << huge << 0 << QSize(100000, 100000);
    QTest::newRow("100000 x 100000 inside JP2 boxes")
        << jp2Signature + fileTypeBox() +
               box("jp2h", imageHeaderBox(100000, 100000, 1) + srgbColourBox()) + box("jp2c", huge)
        << 128 << QSize(100000, 100000);
    // Tiles of one pixel make 60000 * 60000 = 3.6 billion of them, so work or memory spent on each
    // declared tile would be ruinous even though the picture is smaller than in the other rows.
    QTest::newRow("billions of one-pixel tiles")
        << bareSizHeader(60000, 60000, 1) << 0 << QSize(60000, 60000);
}

void Jp2Test::hugeDeclaredSizesFailAtOnce() {
    QFETCH(QByteArray, data);
    QFETCH(int, limitMegabytes);
    QFETCH(QSize, declared);

    QImageReader::setAllocationLimit(limitMegabytes);
    const QString path = writeFile(m_dir, "huge.jp2", data);
    QImageReader reader(path, "jp2");
    // The declared size is still reported, and it is the read that must fail.
    QCOMPARE(reader.size(), declared);
    QVERIFY(reader.read().isNull());
}

void Jp2Test::decodesCorpusFiles_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QImage::Format>("format");
    QTest::addColumn<CorpusChannels>("channels");

    // What each file's components are, as OpenJPEG gives them after its palette and channel
    // definition: the colour model (on components 0 to 2, or 0 to 3 for CMYK) and the opacity.
    struct Reference {
        const char *name;
        QSize size;
        QImage::Format format;
        CorpusChannels channels;
    };
    using M = CorpusChannels::Model;
    // Where a row gives only a colour model, the opacity keeps its default of -1, so the picture
    // must come out opaque. The names are those of files in the valid/jp2 folder without their
    // extension.
    const QList<Reference> references = {
        {"00r0_gray_l", {76, 13}, QImage::Format_Grayscale8, {M::Grey}},
        {"00r1_graya_la", {32, 32}, QImage::Format_ARGB32, {M::Grey, 1}},
        {"16bit.cropped", {64, 64}, QImage::Format_Grayscale8, {M::Grey}},
        {"comment", {1, 1}, QImage::Format_Grayscale8, {M::Grey}},
        {"rgb_trns_ycbc", {64, 64}, QImage::Format_ARGB32, {M::Rgb, 3}},
        {"test-card-lossless", {640, 480}, QImage::Format_RGB32, {M::Rgb}},
        {"test-card-lossy-tiled", {640, 480}, QImage::Format_RGB32, {M::Rgb}},
        {"zero_dpi", {640, 480}, QImage::Format_RGB32, {M::Rgb}},
        {"rgb8-xml-resolution", {256, 192}, QImage::Format_RGB32, {M::Rgb}},
        {"grey8-layers-precincts", {256, 192}, QImage::Format_Grayscale8, {M::Grey}},
        {"grey1", {160, 120}, QImage::Format_Grayscale8, {M::Grey}},
        {"grey4", {160, 120}, QImage::Format_Grayscale8, {M::Grey}},
        {"grey12", {160, 120}, QImage::Format_Grayscale8, {M::Grey}},
        {"grey16", {160, 120}, QImage::Format_Grayscale8, {M::Grey}},
        {"rgb5", {160, 120}, QImage::Format_RGB32, {M::Rgb}},
        {"rgb10", {160, 120}, QImage::Format_RGB32, {M::Rgb}},
        {"rgb16", {160, 120}, QImage::Format_RGB32, {M::Rgb}},
        {"rgb565-bpcc", {160, 120}, QImage::Format_RGB32, {M::Rgb}},
        {"grey12-signed", {160, 120}, QImage::Format_Grayscale8, {M::Grey}},
        {"rgb8-signed", {160, 120}, QImage::Format_RGB32, {M::Rgb}},
        {"sycc420-cdef-layers", {241, 181}, QImage::Format_RGB32, {M::Ycc}},
        {"sycc422-odd-origin", {401, 151}, QImage::Format_RGB32, {M::Ycc}},
        {"sycc420-codestream", {200, 150}, QImage::Format_RGB32, {M::Ycc}},
        {"rgb-all-subsampled", {161, 121}, QImage::Format_RGB32, {M::Rgb}},
        {"palette256", {192, 144}, QImage::Format_RGB32, {M::Rgb}},
        {"palette16-12bit-opacity", {192, 144}, QImage::Format_ARGB32, {M::Rgb, 3}},
        {"tiles-partial-edges", {300, 200}, QImage::Format_RGB32, {M::Rgb}},
        {"tiles-32x32-lossy", {250, 170}, QImage::Format_Grayscale8, {M::Grey}},
        {"progression-lrcp", {180, 140}, QImage::Format_RGB32, {M::Rgb}},
        {"progression-rlcp", {180, 140}, QImage::Format_RGB32, {M::Rgb}},
        {"progression-rpcl", {180, 140}, QImage::Format_RGB32, {M::Rgb}},
        {"progression-pcrl", {180, 140}, QImage::Format_RGB32, {M::Rgb}},
        {"progression-cprl", {180, 140}, QImage::Format_RGB32, {M::Rgb}},
        {"rgb8-icc-input-two-colr", {200, 150}, QImage::Format_RGB32, {M::Rgb}},
        {"rgb16-icc-display", {200, 150}, QImage::Format_RGB32, {M::Rgb}},
        {"grey8-icc-xml-after", {200, 150}, QImage::Format_Grayscale8, {M::Grey}},
        {"grey-alpha", {128, 96}, QImage::Format_ARGB32, {M::Grey, 1}},
        {"rgba-premultiplied", {128, 96}, QImage::Format_ARGB32_Premultiplied, {M::Rgb, 3}},
        {"bgra-reordered", {128, 96}, QImage::Format_ARGB32, {M::Rgb, 3}},
        {"five-components", {128, 96}, QImage::Format_ARGB32, {M::Rgb, 3}},
        {"cmyk", {128, 96}, QImage::Format_RGB32, {M::Cmyk}},
        {"large-lossy-tiled", {2400, 1600}, QImage::Format_RGB32, {M::Rgb}},
    };
    // The name column carries the full path, while the short name becomes the name of the row.
    for (const Reference &reference : references) {
        QTest::newRow(reference.name)
            << corpusDir(QStringLiteral("valid/jp2/%1.jp2").arg(reference.name)) << reference.size
            << reference.format << reference.channels;
    }
}

// Each pixel against OpenJPEG's own decode of the same file: its samples brought to 8 bits
// (signed ones offset by half their range, subsampled ones taken where they cover the pixel),
// sYCC and CMYK turned into RGB by the standard formulas. An embedded profile is the image's
// colour space, not applied to its pixels. A tile in the wrong place, mirrored or with swapped
// channels shows at once.
void Jp2Test::decodesCorpusFiles() {
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(QImage::Format, format);
    QFETCH(CorpusChannels, channels);
    // A missing corpus file fails here with its path, before the reader can give a less clear
    // error.
    QVERIFY2(QFile::exists(name), qPrintable(name));

    QImageReader reader(name, "jp2");
    QCOMPARE(reader.size(), size);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    QCOMPARE(image.format(), format);

    const OpenJpegImage reference = decodeWithOpenJpeg(name);
    QVERIFY(reference);
    const int colours = channels.model == CorpusChannels::Model::Grey   ? 1
                        : channels.model == CorpusChannels::Model::Cmyk ? 4
                                                                        : 3;
    // Guards the component indexes used below: grey with alpha needs two, CMYK four. It covers the
    // opacity's index because the table places the opacity right after the colours, at 1 for grey
    // and at 3 for RGB.
    QVERIFY(int(reference->numcomps) >= colours + (channels.alpha >= 0 ? 1 : 0));
    const int x0 = int(reference->x0), y0 = int(reference->y0);
    // The component's sample that covers the pixel, in 8 bits.
    const auto level = [&](int c, int x, int y) {
        const opj_image_comp_t &component = reference->comps[c];
        // A subsampled component has its own width and height, so the pixel's position is turned
        // into a sample index for each axis, counted from the image's origin.
        const int i = sampleIndex(x0, x, int(component.dx), int(component.w));
        const int j = sampleIndex(y0, y, int(component.dy), int(component.h));
        // Samples lie row by row, as many to a row as the component is wide. The row is widened
        // first so that the product is not worked out in 32 bits.
        qint64 value = component.data[qsizetype(j) * component.w + i];
        // A signed 12-bit sample runs from -2048 to 2047, and adding 2048 brings it to 0 to 4095.
        if (component.sgnd)
            value += qint64(1) << (component.prec - 1);
        // The clamp keeps to the range that scaleTo8 needs.
        return scaleTo8(std::clamp<qint64>(value, 0, (qint64(1) << component.prec) - 1),
                        int(component.prec));
    };
    // The colour conversions round in their own way: a step either side is the same colour.
    const int tolerance = channels.model == CorpusChannels::Model::Ycc ? 2 : 1;
    // The worst pixel is kept instead of stopping at the first wrong one, so the message gives the
    // size and the place of the largest error.
    int worst = 0;
    QPoint worstAt;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QRgb expected = 0;
            switch (channels.model) {
            case CorpusChannels::Model::Grey:
                expected = qRgb(level(0, x, y), level(0, x, y), level(0, x, y));
                break;
            case CorpusChannels::Model::Rgb:
                expected = qRgb(level(0, x, y), level(1, x, y), level(2, x, y));
                break;
            case CorpusChannels::Model::Ycc:
                expected = yccToRgb(level(0, x, y), level(1, x, y), level(2, x, y));
                break;
            case CorpusChannels::Model::Cmyk: {
                // The fourth component is black, and what it leaves of the white scales the other
                // three inks.
                const int white = 255 - level(3, x, y);
                expected =
                    qRgb((255 - level(0, x, y)) * white / 255, (255 - level(1, x, y)) * white / 255,
                         (255 - level(2, x, y)) * white / 255);
                break;
            }
            }
            // A picture without an opacity component has to be fully opaque.
            const int alpha = channels.alpha >= 0 ? level(channels.alpha, x, y) : 255;
            // For the premultiplied format pixel() returns the values as stored, so they compare
            // directly with the samples of the file.
            const QRgb got = image.pixel(x, y);
            const int difference = std::max(
                {std::abs(qRed(got) - qRed(expected)), std::abs(qGreen(got) - qGreen(expected)),
                 std::abs(qBlue(got) - qBlue(expected)), std::abs(qAlpha(got) - alpha)});
            if (difference > worst) {
                worst = difference;
                worstAt = QPoint(x, y);
            }
        }
    }
    QVERIFY2(worst <= tolerance, qPrintable(QStringLiteral("%1 levels off at %2, %3")
                                                .arg(worst)
                                                .arg(worstAt.x())
                                                .arg(worstAt.y())));
}

void Jp2Test::brokenCorpusFilesFailCleanly_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("mustFail");
    QFile manifest(corpusDir("MANIFEST.tsv"));
    // An unreadable manifest becomes a row with its own path, which the test cannot open either.
    // The run then fails, where an empty table could let it go unnoticed.
    if (!manifest.open(QIODevice::ReadOnly)) {
        QTest::newRow("the corpus manifest") << manifest.fileName() << false;
        return;
    }
    while (!manifest.atEnd()) {
        // Fields are separated by tabs: the first is the path within the corpus and the sixth the
        // expected outcome. Shorter lines and files of other folders are passed over.
        const QList<QByteArray> fields = manifest.readLine().split('\t');
        if (fields.size() < 6 || !fields[0].startsWith("broken/jp2/"))
            continue;
        // Comparing only the start of the outcome allows for further words and for the line break
        // that readLine keeps.
        QTest::newRow(fields[0].constData())
            << corpusDir(QString::fromUtf8(fields[0])) << fields[5].startsWith("must fail");
    }
}

void Jp2Test::brokenCorpusFilesFailCleanly() {
    QFETCH(QString, path);
    QFETCH(bool, mustFail);

    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    // The handler is called directly, so the test can hand it an image that already has content
    // and see what becomes of it.
    Jp2Handler handler;
    handler.setDevice(&file);
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The copy shares its pixels with the image until one of them is written to, and then keeps
    // the red ones.
    const QImage before = image;
    const bool decoded = handler.read(&image);
    // A file not marked as one that must fail may be decoded or refused. Either way the result
    // must be whole: a real picture on success, the caller's image untouched on failure.
    if (mustFail)
        QVERIFY(!decoded);
    if (decoded)
        QVERIFY(!image.isNull() && image.width() > 0 && image.height() > 0);
    else
        QCOMPARE(image, before);
}

void Jp2Test::truncatedCorpusFilesAreHarmless_data() {
    QTest::addColumn<QString>("path");
    const QStringList names = QDir(corpusDir("valid/jp2")).entryList({"*.jp2"}, QDir::Files);
    // An empty folder gets a row with the folder's path, which fails the test's check for a
    // regular file, so a missing corpus does not pass in silence.
    if (names.isEmpty())
        QTest::newRow("the corpus folder") << corpusDir("valid/jp2");
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << corpusDir("valid/jp2/" + name);
}

void Jp2Test::truncatedCorpusFilesAreHarmless() {
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly) && QFileInfo(path).isFile(), qPrintable(path));
    const QByteArray whole = file.readAll();
    // The size of the whole file is the measure for its shortened copies.
    const QSize size = QImageReader(path, "jp2").size();
    QVERIFY(size.isValid());

    // Nine cuts, from a tenth of the bytes to nine tenths: a file of 1005 bytes is cut to 100 at
    // first and to 904 at last. Multiplying before dividing keeps the steps even in small files.
    for (int tenth = 1; tenth < 10; ++tenth) {
        const QString cut = writeFile(m_dir, QStringLiteral("cut%1.jp2").arg(tenth),
                                      whole.left(whole.size() * tenth / 10));
        const QImage image = QImageReader(cut, "jp2").read();
        // Either refused or shown in full size, never some other size.
        if (!image.isNull())
            QCOMPARE(image.size(), size);
    }
}

void Jp2Test::icnsWithJpeg2000ElementsDecodes() {
    const QString path = corpusDir("valid/icns/pillow3.icns");
    QVERIFY2(QFile::exists(path), qPrintable(path));
    QImageReader reader(path, "icns");
    // With one element the loop would not show that the reader can move from one to another.
    QVERIFY(reader.imageCount() > 1);
    for (int i = 0; i < reader.imageCount(); ++i) {
        // Each element is chosen before it is read, and the reader is used again for the next, so
        // one read must not spoil those after it.
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(),
                 qPrintable(QStringLiteral("element %1: %2").arg(i).arg(reader.errorString())));
        QVERIFY(image.width() >= 16);
        const QImage opaque = image.convertToFormat(QImage::Format_ARGB32);
        // Counts the pixels that are not fully transparent. More than a tenth must be, which is at
        // least 26 of the 256 in a 16 x 16 element, so an element that decodes to an empty picture
        // fails.
        int visible = 0;
        for (int y = 0; y < opaque.height(); ++y) {
            for (int x = 0; x < opaque.width(); ++x)
                visible += qAlpha(opaque.pixel(x, y)) > 0;
        }
        QVERIFY(visible > opaque.width() * opaque.height() / 10);
    }
}

QTEST_GUILESS_MAIN(Jp2Test)
#include "tst_jp2.moc"
