/*
 * Checks BmpHandler by building BMP files in memory from a BmpSpec, decoding them and comparing
 * the result with a picture worked out independently of the reader. The helpers first encode pixel
 * rows or accept a ready-made stream, then writeBmp() wraps them in headers, masks, palette and
 * profile. The test slots pair a _data slot, which fills the table, with a slot that reads one row
 * of it through QFETCH. Later slots read a folder of sample files and use Qt's own BMP reader as
 * the yardstick, or cut those files short to see that a failed read leaves the caller's image
 * untouched.
 */
#include "allocationlimitscope.h"
#include "bmphandler.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <bit>

namespace {

// ---- A small BMP writer covering the header variants the reader must accept ----

enum class Header { Os2v1, Os2v2Short, Os2v2, Info, V2, V3, V4, V5, Unknown };

// Gives the size that goes into the first field of the info header, which is what tells a reader
// the variant. Unknown yields 150, larger than the 124 bytes of V5, so a reader has to accept it
// by its leading fields.
int headerBytes(Header header) {
    switch (header) {
    case Header::Os2v1:
        return 12;
    case Header::Os2v2Short:
        return 16;
    case Header::Os2v2:
        return 64;
    case Header::Info:
        return 40;
    case Header::V2:
        return 52;
    case Header::V3:
        return 56;
    case Header::V4:
        return 108;
    case Header::V5:
        return 124;
    case Header::Unknown:
        return 150;
    }
    return 40;
}

enum Compression : quint32 { Rgb = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, Jpeg = 4, Png = 5 };
constexpr quint32 AlphaBitFields = 6;

// Describes one file for writeBmp(), which copies the fields without checking that they agree.
// That lets a test declare a size, colour count or compression that its pixels do not back up.
struct BmpSpec {
    Header header = Header::Info;
    int width = 0;
    int height = 0;
    int bits = 24;
    // A plain integer rather than the enum, so that AlphaBitFields and invalid values fit too.
    quint32 compression = Rgb;
    QList<quint32> masks; // red, green, blue[, alpha]
    bool topDown = false;
    QList<QRgb> palette;
    // Written as is, independent of palette.size(). Zero is the format's way of saying that the
    // palette has the full count for the depth.
    quint32 colorsUsed = 0;
    // Filler bytes between palette and pixels; they move the data offset, so a reader that assumes
    // the pixels follow the palette directly goes wrong.
    int gapBeforePixels = 0;
    QByteArray pixels; // rows in file order, or a compressed stream
    // ICC data placed after the pixels. It needs a header of at least 120 bytes, since its offset
    // and size are stored at 112 and 116 of the info header.
    QByteArray profile;
};

// Overwrites bytes in place and does not grow the array, so the caller must have made room for the
// whole value at `at`.
void put16(QByteArray &bytes, int at, quint16 value) {
    qToLittleEndian(value, bytes.data() + at);
}
void put32(QByteArray &bytes, int at, quint32 value) {
    qToLittleEndian(value, bytes.data() + at);
}

// Assembles the file in its fixed order: 14-byte file header, info header, masks that do not fit
// in the header, palette, gap, pixels, profile. The offsets are computed from the sizes of these
// parts, so a new part must enter both the concatenation and pixelOffset.
QByteArray writeBmp(const BmpSpec &spec) {
    const int infoSize = headerBytes(spec.header);
    const bool os2v1 = spec.header == Header::Os2v1;
    // The scratch header has at least 124 bytes whatever the variant, so the field writes below
    // stay inside it even for a 12- or 16-byte header. The surplus is cut off by truncate().
    QByteArray info(std::max(infoSize, 124), '\0');
    put32(info, 0, infoSize);
    // The 12-byte header stores width and height in 16 bits each, which moves planes and bit count
    // to offsets 8 and 10. It has no compression, size or colour count fields.
    if (os2v1) {
        put16(info, 4, spec.width);
        put16(info, 6, spec.height);
        put16(info, 8, 1);
        put16(info, 10, spec.bits);
    } else {
        put32(info, 4, spec.width);
        // A negative height is how the format marks rows stored from the top down; a height of 5
        // becomes -5.
        put32(info, 8, spec.topDown ? -spec.height : spec.height);
        put16(info, 12, 1);
        put16(info, 14, spec.bits);
        put32(info, 16, spec.compression);
        put32(info, 20, spec.pixels.size());
        put32(info, 24, 2835);
        put32(info, 28, 2835);
        put32(info, 32, spec.colorsUsed);
    }
    // Relies on the order of the Header enumerators: the OS/2 variants come before Info. A new
    // variant must be inserted on the right side of it.
    const bool windows = spec.header >= Header::Info;
    // A 52-byte header has room for three masks and one of 56 bytes or more for four, from offset
    // 40 on. The 40-byte header has none, so its masks follow it as separate words. For OS/2
    // headers spec.masks is not written at all.
    const int masksInside = !windows ? 0 : infoSize >= 56 ? 4 : infoSize >= 52 ? 3 : 0;
    for (int i = 0; i < std::min<int>(masksInside, spec.masks.size()); ++i)
        put32(info, 40 + 4 * i, spec.masks[i]);
    if (infoSize >= 108)
        put32(info, 56, spec.profile.isEmpty() ? 0x73524742 : 0x4D424544); // "sRGB" / "MBED"
    // Cuts the fields that this variant lacks. With 16 bytes only size, width, height, planes and
    // bit count survive, so a compression set in the spec does not reach the file.
    info.truncate(infoSize);

    QByteArray masksAfter;
    if (windows && masksInside == 0) {
        for (quint32 mask : spec.masks) {
            masksAfter.resize(masksAfter.size() + 4);
            put32(masksAfter, masksAfter.size() - 4, mask);
        }
    }
    QByteArray palette;
    for (QRgb colour : spec.palette) {
        // Palette entries are stored blue, green, red. OS/2 1.x stops there with three bytes; the
        // other variants add a fourth, here zero.
        palette.append(char(qBlue(colour))).append(char(qGreen(colour))).append(char(qRed(colour)));
        if (!os2v1)
            palette.append('\0');
    }
    // Counted from the start of the file. A 24-bit file with a 40-byte header and no palette gives
    // 14 + 40 = 54.
    const int pixelOffset =
        14 + infoSize + masksAfter.size() + palette.size() + spec.gapBeforePixels;
    if (!spec.profile.isEmpty()) {
        // The profile offset counts from the start of the info header, hence the minus 14. For a
        // V5 file with 200 bytes of pixels, the pixels start at 138 and the profile at 338, so 324
        // is stored.
        put32(info, 112, pixelOffset + spec.pixels.size() - 14);
        put32(info, 116, spec.profile.size());
    }

    QByteArray file(14, '\0');
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 10, pixelOffset);
    file += info + masksAfter + palette + QByteArray(spec.gapBeforePixels, '\x5A');
    file += spec.pixels + spec.profile;
    // The total size can be filled in only now that the parts have been joined.
    put32(file, 2, file.size());
    return file;
}

// Rounds a row up to a multiple of four bytes, as the format demands. For 13 pixels at 24 bits:
// 312 + 31 = 343, divided by 32 gives 10, so 40 bytes, of which 39 hold pixels.
int strideFor(int width, int bits) {
    return (width * bits + 31) / 32 * 4;
}

// Row order in the file: bottom-up unless top-down.
int imageRow(int fileRow, int height, bool topDown) {
    // Maps a row in the file to a row counted from the top. In a bottom-up picture of height 5,
    // file row 0 is image row 4.
    return topDown ? fileRow : height - 1 - fileRow;
}

// Packs palette indices, given from the top row down, into padded file rows. Each index must be
// less than 2 to the power of `bits`, otherwise it would spill into its neighbour, because the
// values are joined with OR and not masked.
QByteArray encodeIndexedRows(const QList<int> &indices, int width, int height, int bits,
                             bool topDown) {
    const int stride = strideFor(width, bits);
    QByteArray rows(stride * height, '\0');
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        const int y = imageRow(fileRow, height, topDown);
        uchar *row = reinterpret_cast<uchar *>(rows.data()) + fileRow * stride;
        for (int x = 0; x < width; ++x) {
            const int bit = x * bits;
            // The leftmost pixel takes the highest bits of a byte. At 4 bits, pixel 0 is shifted
            // by 4 and pixel 1 by 8 - 4 - 4 = 0. The OR needs rows that start out zeroed.
            row[bit / 8] |= indices[y * width + x] << (8 - bits - bit % 8);
        }
    }
    return rows;
}

// Scales 0..255 to the range of the mask with rounding, then moves it into place; the mask must be
// one unbroken run of bits. For value 128 and mask 0x7C00 the shift is 10 and the maximum 31, so
// (128 * 31 + 127) / 255 = 16, stored as 0x4000.
quint32 encodeChannel(int value, quint32 mask) {
    // An absent channel has to leave here: countr_zero(0) is 32, and shifting a 32-bit value by 32
    // is undefined.
    if (mask == 0)
        return 0;
    const int shift = std::countr_zero(mask);
    const quint32 max = mask >> shift;
    return ((quint32(value) * max + 127) / 255) << shift;
}

// `filler` lands in the bits no mask claims, like the unused byte of many 32-bit writers.
QByteArray encodeDirectRows(const QImage &picture, int bits, const QList<quint32> &masks,
                            bool topDown, quint32 filler = 0) {
    const int stride = strideFor(picture.width(), bits);
    // The union of the masks decides where the filler may go, so filler bits cannot damage a
    // channel.
    quint32 claimed = 0;
    for (quint32 mask : masks)
        claimed |= mask;
    QByteArray rows(stride * picture.height(), '\0');
    for (int fileRow = 0; fileRow < picture.height(); ++fileRow) {
        const int y = imageRow(fileRow, picture.height(), topDown);
        char *row = rows.data() + fileRow * stride;
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb colour = picture.pixel(x, y);
            // value(3) yields 0 when the list has only three masks, and encodeChannel() then
            // contributes nothing for alpha.
            quint32 value = encodeChannel(qRed(colour), masks.value(0)) |
                            encodeChannel(qGreen(colour), masks.value(1)) |
                            encodeChannel(qBlue(colour), masks.value(2)) |
                            encodeChannel(qAlpha(colour), masks.value(3)) | (filler & ~claimed);
            // Stores the value lowest byte first. At 24 bits only three bytes are written, so with
            // the masks 0xFF0000, 0x00FF00 and 0x0000FF the order in the file is blue, green, red.
            for (int b = 0; b < bits / 8; ++b)
                row[x * bits / 8 + b] = char(value >> (8 * b));
        }
    }
    return rows;
}

// ---- Known pictures ----

constexpr int pictureWidth = 13; // odd, so rows need padding at every depth
// Five rows at 13 pixels make 65 pixels, few enough to keep each table row small and enough to run
// through the colour and alpha lists of directPicture().
constexpr int pictureHeight = 5;

// Odd factors modulo 256 keep all 256 entries distinct, so a wrong index shows up as a wrong
// colour. Entry 1 is (48, 35, 143). The first entry is already coloured, so these palettes do not
// count as grey.
QList<QRgb> colourPalette(int count) {
    QList<QRgb> palette;
    for (int i = 0; i < count; ++i)
        palette.append(qRgb((i * 37 + 11) % 256, (i * 91 + 200) % 256, (i * 53 + 90) % 256));
    return palette;
}

// Each row starts three indices further on than the one above, which makes shifted rows visible.
// With 16 indices the rows start at 0, 3, 6, 9 and 12. With 256 the largest index used is 12 + 3 *
// 4 = 24.
QList<int> indexPicture(int indexCount) {
    QList<int> indices;
    for (int y = 0; y < pictureHeight; ++y) {
        for (int x = 0; x < pictureWidth; ++x)
            indices.append((x + 3 * y) % indexCount);
    }
    return indices;
}

// An index beyond the palette is expected to be opaque black; this is the rule that the short
// palette case tests.
QImage expectedIndexed(const QList<int> &indices, const QList<QRgb> &palette) {
    QImage image(pictureWidth, pictureHeight, QImage::Format_ARGB32);
    for (int y = 0; y < pictureHeight; ++y) {
        for (int x = 0; x < pictureWidth; ++x) {
            const int index = indices[y * pictureWidth + x];
            image.setPixel(x, y, index < palette.size() ? palette[index] : qRgb(0, 0, 0));
        }
    }
    return image;
}

// Builds the source picture for the direct colour depths. There are 12 colours and 7 alphas, which
// have no common factor, so a pairing would repeat only after 84 pixels, more than the 65 here.
// Without alpha each pixel is opaque.
QImage directPicture(bool withAlpha) {
    const QList<QRgb> colours = {qRgb(0, 0, 0),     qRgb(255, 255, 255), qRgb(255, 0, 0),
                                 qRgb(0, 255, 0),   qRgb(0, 0, 255),     qRgb(255, 255, 0),
                                 qRgb(0, 255, 255), qRgb(255, 0, 255),   qRgb(128, 64, 192),
                                 qRgb(18, 52, 86),  qRgb(254, 1, 127),   qRgb(153, 153, 153)};
    const QList<int> alphas = {255, 0, 128, 64, 200, 255, 17};
    QImage image(pictureWidth, pictureHeight, QImage::Format_ARGB32);
    for (int y = 0; y < pictureHeight; ++y) {
        for (int x = 0; x < pictureWidth; ++x) {
            const int i = x + pictureWidth * y;
            const QRgb colour = colours[i % colours.size()];
            image.setPixel(x, y,
                           withAlpha ? qRgba(qRed(colour), qGreen(colour), qBlue(colour),
                                             alphas[i % alphas.size()])
                                     : colour);
        }
    }
    return image;
}

// Largest rounding error of scaling the narrowest mask to 8 bits and back, plus one.
int toleranceFor(const QList<quint32> &masks) {
    // The result applies to every channel, so the narrowest mask sets it for the wider ones too.
    // For 5-6-5, a maximum of 31 gives 128 / 31 + 1 = 5; the one-bit blue of 2-3-1 gives 129.
    // Masks of eight bits or more add nothing and must come back exact.
    int tolerance = 0;
    for (quint32 mask : masks) {
        if (mask == 0)
            continue;
        const quint32 max = mask >> std::countr_zero(mask);
        if (max < 255)
            tolerance = std::max(tolerance, int(128 / max) + 1);
    }
    return tolerance;
}

// ---- Reading and comparing ----

std::optional<QImage> readWithOurReader(const QByteArray &bytes) {
    // Declared before the handler so that it outlives it; the handler works on the device by
    // pointer.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    BmpHandler handler;
    handler.setDevice(&buffer);
    QImage image;
    // A failed read becomes an empty optional, so tests can tell a refusal from a decoded image.
    if (!handler.read(&image))
        return std::nullopt;
    return image;
}

std::optional<QImage> readFileWithOurReader(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    BmpHandler handler;
    handler.setDevice(&file);
    QImage image;
    if (!handler.read(&image))
        return std::nullopt;
    return image;
}

// Empty when every pixel matches within `tolerance` per channel once both are reduced to
// `bits` per channel; `skipTransparent` ignores pixels that `actual` leaves fully
// transparent (undefined in the file).
QString firstDifference(const QImage &actualImage, const QImage &expectedImage, int tolerance,
                        bool skipTransparent = false, int bits = 8) {
    // Sizes are checked first because the loop below walks both images with the same coordinates.
    if (actualImage.size() != expectedImage.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actualImage.width())
            .arg(actualImage.height())
            .arg(expectedImage.width())
            .arg(expectedImage.height());
    // Bringing both to ARGB32 makes RGB32 and greyscale results comparable, with alpha 255. It
    // also hides the original format, so callers that care about the format check it separately.
    const QImage actual = actualImage.convertToFormat(QImage::Format_ARGB32);
    const QImage expected = expectedImage.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            if (skipTransparent && qAlpha(a) == 0)
                continue;
            const int drop = 8 - bits;
            // Drops the low bits before subtracting, so `tolerance` counts in steps of the reduced
            // precision. At 5 bits, 132 and 128 both become 16 and count as equal.
            auto gap = [drop](int p, int q) { return std::abs((p >> drop) - (q >> drop)); };
            const int worst = std::max({gap(qRed(a), qRed(e)), gap(qGreen(a), qGreen(e)),
                                        gap(qBlue(a), qBlue(e)), gap(qAlpha(a), qAlpha(e))});
            if (worst > tolerance)
                return QStringLiteral("pixel (%1,%2) is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(a, 8, 16, QLatin1Char('0'))
                    .arg(e, 8, 16, QLatin1Char('0'));
        }
    }
    return {};
}

// Mean difference per channel after averaging 8 x 8 blocks, for pictures whose fine
// detail legitimately differs (dithering, JPEG).
double blockMeanDifference(const QImage &actual, const QImage &expected, bool grey) {
    // The block count comes from `actual` and is used for both images, so they get the same grid
    // even if their sizes differ. Callers must compare sizes beforehand, and the images must be at
    // least 8 pixels each way, or there are no blocks to divide by. 127 x 64 gives 15 x 8 blocks.
    const QSize blocks(actual.width() / 8, actual.height() / 8);
    const QImage a = actual.convertToFormat(QImage::Format_RGB32)
                         .scaled(blocks, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage e = expected.convertToFormat(QImage::Format_RGB32)
                         .scaled(blocks, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = e.pixel(x, y);
            // The grey difference counts three times so that the division by 3 at the end suits
            // both branches.
            if (grey)
                total += 3 * std::abs(qGray(p) - qGray(q));
            else
                total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                         std::abs(qBlue(p) - qBlue(q));
        }
    }
    return total / (3.0 * a.width() * a.height());
}

// Works on its own copy; QImage detaches on the first setPixel(). The image should be in a format
// with alpha, as the caller sees to by converting first.
QImage opaque(QImage image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, image.pixel(x, y) | 0xFF000000u);
    }
    return image;
}

// CORPUS_DIR must be defined by the build as a string literal, since it is joined to "/" at
// compile time.
QString corpusDir(const QString &kind) {
    return QStringLiteral(CORPUS_DIR "/") + kind + QStringLiteral("/bmp");
}

// Sorted by name, so the test rows come in a stable order. A missing folder gives an empty list,
// which initTestCase() turns into a failure.
QStringList corpusFiles(const QString &kind) {
    return QDir(corpusDir(kind)).entryList({QStringLiteral("*.bmp")}, QDir::Files, QDir::Name);
}

// The picture a hand-made RLE stream should give: palette indices in hex, '.' for a pixel
// left transparent, rows from the top.
QImage expectedFromGrid(const QStringList &rows, const QList<QRgb> &palette) {
    // The width is taken from the first row, so the grid must not be empty and the rows should be
    // equally long. '.' becomes the value 0, which is fully transparent black.
    QImage image(rows.first().size(), rows.size(), QImage::Format_ARGB32);
    for (int y = 0; y < rows.size(); ++y) {
        for (int x = 0; x < rows[y].size(); ++x) {
            const QChar c = rows[y][x];
            image.setPixel(x, y,
                           c == QLatin1Char('.') ? 0u : palette[QString(c).toInt(nullptr, 16)]);
        }
    }
    return image;
}

} // namespace

// Qt Test runs the private slots, calling a slot's _data partner beforehand to fill its table.
// initTestCase() runs first, and a failure there keeps the other tests from running.
class TestBmp : public QObject {
    Q_OBJECT

private slots:
    // The corpus is part of the sources: a checkout without it is broken, not a reason to skip.
    void initTestCase() {
        for (const QString &kind : {QStringLiteral("valid"), QStringLiteral("broken")})
            QVERIFY2(!corpusFiles(kind).isEmpty(),
                     qPrintable(QStringLiteral("no BMP files in ") + corpusDir(kind)));
    }
    void decodesWrittenVariant_data();
    void decodesWrittenVariant();
    void decodesRunLengthStream_data();
    void decodesRunLengthStream();
    void decodesEmbeddedStream_data();
    void decodesEmbeddedStream();
    void attachesEmbeddedProfile();
    void rejectsMalformedFile_data();
    void rejectsMalformedFile();
    void hugeDeclaredSizeFailsAtOnce_data();
    void hugeDeclaredSizeFailsAtOnce();
    void honoursAllocationLimit();
    void failedReadLeavesImageAlone();
    void recognisesBmpByContent();
    void reportsSizeWithoutDecoding();
    void decodesCorpusFile_data();
    void decodesCorpusFile();
    void survivesBrokenCorpusFile_data();
    void survivesBrokenCorpusFile();
    void survivesTruncatedCorpusFile_data();
    void survivesTruncatedCorpusFile();
};

void TestBmp::decodesWrittenVariant_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<QImage::Format>("format");

    // Adds one row for a palette file. `adjust` changes the spec after the defaults are set; the
    // indices stay below `indexCount`, which may differ from the palette size to test palettes
    // that are too short or too long. Indexed colours must match exactly.
    auto indexed = [](const char *name, Header header, int bits, int paletteSize, int indexCount,
                      auto adjust) {
        BmpSpec spec;
        spec.header = header;
        spec.width = pictureWidth;
        spec.height = pictureHeight;
        spec.bits = bits;
        spec.palette = colourPalette(paletteSize);
        // Has to run before the rows are encoded, because topDown decides their order.
        adjust(spec);
        const QList<int> indices = indexPicture(indexCount);
        spec.pixels = encodeIndexedRows(indices, spec.width, spec.height, bits, spec.topDown);
        QTest::newRow(name) << writeBmp(spec) << expectedIndexed(indices, spec.palette) << 0
                            << QImage::Format_RGB32;
    };
    auto same = [](BmpSpec &) {};

    indexed("a 1-bit file", Header::Info, 1, 2, 2, same);
    indexed("a 2-bit file", Header::Info, 2, 4, 4, same);
    indexed("a 4-bit file", Header::Info, 4, 16, 16, same);
    indexed("an 8-bit file", Header::Info, 8, 256, 256, same);
    indexed("a top-down 4-bit file", Header::Info, 4, 16, 16,
            [](BmpSpec &spec) { spec.topDown = true; });
    indexed("an OS/2 1.x file with 3-byte palette entries", Header::Os2v1, 8, 256, 256, same);
    // The 12-byte header has no colour count. Only the data offset shows that the palette ends
    // after 20 entries: 14 + 12 + 20 * 3 = 86.
    indexed("an OS/2 1.x file with a short palette", Header::Os2v1, 8, 20, 20, same);
    indexed("an OS/2 2.x file with a 16-byte header", Header::Os2v2Short, 8, 256, 256, same);
    indexed("an OS/2 2.x file with a 64-byte header", Header::Os2v2, 4, 16, 16, same);
    indexed("a V4 header", Header::V4, 8, 256, 256, same);
    indexed("a V5 header", Header::V5, 1, 2, 2, same);
    // Indices 5 to 15 have no entry, so expectedIndexed() wants black for them.
    indexed("a short palette with indices beyond it, which read as black", Header::Info, 4, 5, 16,
            [](BmpSpec &spec) { spec.colorsUsed = 5; });
    // Two bits reach only 4 entries, but the file holds 7. The extra 12 bytes must not be taken
    // for pixels.
    indexed("a palette longer than the depth allows", Header::Info, 2, 7, 4,
            [](BmpSpec &spec) { spec.colorsUsed = 7; });
    indexed("a gap between palette and pixels, bridged by the data offset", Header::Info, 8, 256,
            256, [](BmpSpec &spec) { spec.gapBeforePixels = 37; });

    {
        BmpSpec spec;
        spec.width = pictureWidth;
        spec.height = pictureHeight;
        spec.bits = 8;
        // The greys run backwards, so index 0 is white. Copying the indices straight into a
        // greyscale image would therefore fail; they have to go through the palette.
        for (int i = 0; i < 256; ++i)
            spec.palette.append(qRgb(255 - i, 255 - i, 255 - i));
        const QList<int> indices = indexPicture(256);
        spec.pixels = encodeIndexedRows(indices, spec.width, spec.height, 8, false);
        QTest::newRow("an all-grey palette gives a greyscale image")
            << writeBmp(spec) << expectedIndexed(indices, spec.palette) << 0
            << QImage::Format_Grayscale8;
    }

    // Adds one row for a file with colours in the pixels. The masks drive the encoding in each
    // case, but are written to the file only if the compression announces them. A fourth, non-zero
    // mask makes the picture carry alpha and sets the expected format to ARGB32.
    auto direct = [](const char *name, Header header, int bits, quint32 compression,
                     QList<quint32> masks, auto adjust) {
        const bool alpha = masks.size() == 4 && masks[3] != 0;
        BmpSpec spec;
        spec.header = header;
        spec.width = pictureWidth;
        spec.height = pictureHeight;
        spec.bits = bits;
        spec.compression = compression;
        // With plain Rgb the file says nothing about the layout, and the reader must know the
        // default one for the depth, such as 5-5-5 at 16 bits.
        if (compression != Rgb)
            spec.masks = masks;
        quint32 filler = 0;
        adjust(spec, filler);
        const QImage picture = directPicture(alpha);
        spec.pixels = encodeDirectRows(picture, bits, masks, spec.topDown, filler);
        QTest::newRow(name) << writeBmp(spec) << picture << toleranceFor(masks)
                            << (alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    };
    auto plain = [](BmpSpec &, quint32 &) {};
    const QList<quint32> rgb555 = {0x7C00, 0x03E0, 0x001F};
    const QList<quint32> rgb888 = {0xFF0000, 0x00FF00, 0x0000FF};
    const QList<quint32> argb8888 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

    direct("16-bit 5-5-5 without masks", Header::Info, 16, Rgb, rgb555, plain);
    direct("16-bit 5-6-5 bit fields", Header::Info, 16, BitFields, {0xF800, 0x07E0, 0x001F}, plain);
    // The masks cover only the lowest six bits, so the channels neither fill the 16 bits nor share
    // a width.
    direct("16-bit odd 2-3-1 bit fields", Header::Info, 16, BitFields, {0x30, 0x0E, 0x01}, plain);
    direct("16-bit 4-4-4-4 with alpha in a V3 header", Header::V3, 16, BitFields,
           {0x0F00, 0x00F0, 0x000F, 0xF000}, plain);
    direct("24-bit", Header::Info, 24, Rgb, rgb888, plain);
    direct("top-down 24-bit", Header::Info, 24, Rgb, rgb888,
           [](BmpSpec &spec, quint32 &) { spec.topDown = true; });
    direct("an unknown larger header read by its known fields", Header::Unknown, 24, Rgb, rgb888,
           plain);
    // The top byte of each pixel holds 0x7F, but no mask claims it. Reading it as alpha would give
    // a half-transparent picture in ARGB32, where opaque RGB32 is expected.
    direct("32-bit whose unused byte is not alpha", Header::Info, 32, Rgb, rgb888,
           [](BmpSpec &, quint32 &filler) { filler = 0x7F000000; });
    direct("32-bit bit fields 11-11-10", Header::Info, 32, BitFields,
           {0xFFE00000, 0x001FFC00, 0x000003FF}, plain);
    direct("32-bit bit fields in a 52-byte header", Header::V2, 32, BitFields,
           {0x000000FF, 0x0000FF00, 0x00FF0000}, plain);
    direct("32-bit alpha in a 56-byte header", Header::V3, 32, BitFields, argb8888, plain);
    // The 40-byte header has no room for masks, so four words, 16 bytes, stand between it and the
    // pixels.
    direct("32-bit alpha bit fields after a 40-byte header", Header::Info, 32, AlphaBitFields,
           argb8888, plain);
    direct("32-bit alpha in a V5 header, top-down", Header::V5, 32, BitFields,
           {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
           [](BmpSpec &spec, quint32 &) { spec.topDown = true; });

    {
        // Writers that declare an alpha mask and leave it zero mean an opaque picture.
        BmpSpec spec;
        spec.header = Header::V5;
        spec.width = pictureWidth;
        spec.height = pictureHeight;
        spec.bits = 32;
        spec.compression = BitFields;
        spec.masks = argb8888;
        const QImage picture = directPicture(false);
        // Encoded with three masks although the header names four, which leaves the alpha byte of
        // every pixel at zero.
        spec.pixels = encodeDirectRows(picture, 32, rgb888, false);
        QTest::newRow("a declared alpha mask that is always zero stays opaque")
            << writeBmp(spec) << picture << 0 << QImage::Format_RGB32;
    }
}

void TestBmp::decodesWrittenVariant() {
    QFETCH(QByteArray, file);
    QFETCH(QImage, expected);
    QFETCH(int, tolerance);
    QFETCH(QImage::Format, format);

    // Through a real file, as the viewer opens them.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("picture.bmp"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(file), file.size());
    // Closing flushes the buffered bytes; otherwise the reader could open a file that is still
    // incomplete.
    out.close();

    const auto image = readFileWithOurReader(path);
    QVERIFY(image);
    // Checked here because firstDifference() converts both images and would not notice a wrong
    // format.
    QCOMPARE(image->format(), format);
    const QString difference = firstDifference(*image, expected, tolerance);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestBmp::decodesRunLengthStream_data() {
    QTest::addColumn<int>("compression");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");

    // Takes int so that values above 127 can be listed without a narrowing error; each is stored
    // as one byte.
    auto bytes = [](std::initializer_list<int> values) {
        QByteArray result;
        for (int value : values)
            result.append(char(value));
        return result;
    };
    // 6 x 3 images; the first row of the stream is the bottom row unless top-down.
    QTest::newRow("RLE8 runs and an odd literal with its padding byte")
        << int(Rle8) << false << bytes({3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 6, 5, 0, 0, 2, 6, 4, 7, 0, 1})
        << QStringList{"667777", "555555", "111234"};
    // The run of 5 with 0x12 gives 1, 2, 1, 2, 1. The literal of 5 pixels takes three bytes, the
    // low half of 0xE0 is unused, and a padding byte follows.
    QTest::newRow("RLE4 runs alternate nibbles, literals read nibble by nibble")
        << int(Rle4) << false << bytes({5, 0x12, 0, 0, 0, 5, 0xAB, 0xCD, 0xE0, 0, 0, 1})
        << QStringList{"......", "abcde.", "12121."};
    // After two pixels the position is x = 2. The delta 3, 1 moves it to x = 5 one row further on,
    // where a single pixel of colour 2 lands.
    QTest::newRow("a delta leaves the pixels it skips transparent")
        << int(Rle8) << false << bytes({2, 1, 0, 2, 3, 1, 1, 2, 0, 1})
        << QStringList{"......", ".....2", "11...."};
    QTest::newRow("end of line leaves the rest of the row transparent")
        << int(Rle8) << false << bytes({2, 3, 0, 0, 6, 4, 0, 0, 1, 5, 0, 1})
        << QStringList{"5.....", "444444", "33...."};
    // The literal of 8 paints only 6 pixels, but its 8 bytes must still be consumed, or 7 and 8
    // would be read as the next command. The stream also ends without an end mark.
    QTest::newRow("a run past the end of its row is clipped")
        << int(Rle8) << false << bytes({9, 1, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 6, 3})
        << QStringList{"333333", "123456", "111111"};
    QTest::newRow("a stream that stops early keeps what it painted")
        << int(Rle8) << false << bytes({6, 1, 0, 0, 2, 2})
        << QStringList{"......", "22....", "111111"};
    QTest::newRow("a top-down stream paints from the top")
        << int(Rle8) << true << bytes({6, 1, 0, 0, 6, 2, 0, 0, 6, 3, 0, 1})
        << QStringList{"111111", "222222", "333333"};
}

void TestBmp::decodesRunLengthStream() {
    QFETCH(int, compression);
    QFETCH(bool, topDown);
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);

    BmpSpec spec;
    spec.width = 6;
    spec.height = 3;
    // The run-length schemes fix the depth: 8 bits for RLE8 and 4 for RLE4.
    spec.bits = compression == Rle8 ? 8 : 4;
    spec.compression = quint32(compression);
    spec.topDown = topDown;
    spec.palette = colourPalette(1 << spec.bits);
    spec.pixels = stream;
    const auto image = readWithOurReader(writeBmp(spec));
    QVERIFY(image);
    // A single unpainted pixel is enough to require ARGB32; a picture painted in full is expected
    // as RGB32.
    const bool allPainted = !expected.join(QString()).contains(QLatin1Char('.'));
    QCOMPARE(image->format(), allPainted ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    const QString difference = firstDifference(*image, expectedFromGrid(expected, spec.palette), 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestBmp::decodesEmbeddedStream_data() {
    QTest::addColumn<QByteArray>("streamFormat");
    QTest::addColumn<bool>("withAlpha");
    QTest::addColumn<int>("tolerance");

    // JPEG is lossy, so each channel may be off by up to 24, while PNG must come back exact, alpha
    // included.
    QTest::newRow("an embedded JPEG stream") << QByteArray("jpeg") << false << 24;
    QTest::newRow("an embedded PNG stream keeps its alpha") << QByteArray("png") << true << 0;
}

void TestBmp::decodesEmbeddedStream() {
    QFETCH(QByteArray, streamFormat);
    QFETCH(bool, withAlpha);
    QFETCH(int, tolerance);

    // Smooth content, which JPEG keeps close.
    QImage picture(40, 24, withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        // The largest values are 39 * 6 = 234 and 23 * 10 = 230, so the gradients do not wrap
        // around. Alpha falls from 255 to 21 and does not reach zero.
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x * 6, y * 10, 128, withAlpha ? 255 - x * 6 : 255));
    }
    QByteArray stream;
    QBuffer streamBuffer(&stream);
    QVERIFY(streamBuffer.open(QIODevice::WriteOnly));
    QImageWriter writer(&streamBuffer, streamFormat);
    writer.setQuality(95);
    QVERIFY(writer.write(picture));

    BmpSpec spec;
    spec.header = Header::V5;
    spec.width = picture.width();
    spec.height = picture.height();
    // Zero bits per pixel is what the format prescribes when the depth is given by the embedded
    // stream.
    spec.bits = 0;
    spec.compression = streamFormat == "png" ? Png : Jpeg;
    spec.pixels = stream;
    const auto image = readWithOurReader(writeBmp(spec));
    QVERIFY(image);
    QCOMPARE(image->format(), withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QString difference = firstDifference(*image, picture, tolerance);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestBmp::attachesEmbeddedProfile() {
    BmpSpec spec;
    spec.header = Header::V5;
    spec.width = pictureWidth;
    spec.height = pictureHeight;
    spec.pixels = encodeDirectRows(directPicture(false), 24, {0xFF0000, 0xFF00, 0xFF}, false);
    spec.profile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    QVERIFY(!spec.profile.isEmpty());

    const auto image = readWithOurReader(writeBmp(spec));
    QVERIFY(image);
    QCOMPARE(image->colorSpace(), QColorSpace(QColorSpace::AdobeRgb));
    // Zero tolerance also shows that the profile is attached and not applied: the stored colour
    // values must come through unconverted.
    const QString difference = firstDifference(*image, directPicture(false), 0);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestBmp::rejectsMalformedFile_data() {
    QTest::addColumn<QByteArray>("file");

    // The row that the failures derive from: a 24-bit file of 54 header bytes and five rows of 40
    // bytes, 254 bytes in all.
    BmpSpec good;
    good.width = pictureWidth;
    good.height = pictureHeight;
    good.bits = 24;
    good.pixels = encodeDirectRows(directPicture(false), 24, {0xFF0000, 0xFF00, 0xFF}, false);
    const QByteArray valid = writeBmp(good);
    QVERIFY(readWithOurReader(valid)); // the variations below are what breaks them

    // Copies the valid file and overwrites one field. `at` counts from the start of the file, so
    // it is the info header offset plus 14: width at 18, height at 22. Planes at 26 and bits at 28
    // have two bytes each and need width 2, or the neighbouring field would be overwritten as
    // well.
    auto changed = [&valid](int at, quint32 value, int width = 4) {
        QByteArray file = valid;
        if (width == 2)
            put16(file, at, quint16(value));
        else
            put32(file, at, value);
        return file;
    };
    QTest::newRow("a PNG signature") << QByteArray("\x89PNG\r\n\x1a\n", 8) + valid.mid(8);
    QTest::newRow("an info header of 66 bytes") << changed(14, 66);
    QTest::newRow("two planes") << changed(26, 2, 2);
    QTest::newRow("a negative width") << changed(18, quint32(-13));
    QTest::newRow("a zero height") << changed(22, 0);
    // This value has no positive counterpart in 32 bits, so it cannot simply be negated as a
    // top-down height.
    QTest::newRow("the most negative height") << changed(22, 0x80000000u);
    QTest::newRow("3 bits per pixel") << changed(28, 3, 2);
    QTest::newRow("RLE8 at 24 bits per pixel") << changed(30, Rle8);
    QTest::newRow("a CMYK compression") << changed(30, 11);
    // Leaves half of the last row out. Plain rows must be complete, unlike a run-length stream,
    // which may stop early.
    QTest::newRow("pixel rows cut short") << valid.left(valid.size() - 20);
    // Keeps the 14-byte file header and 16 of the 40 bytes that the info header claims.
    QTest::newRow("no room for the info header") << valid.left(30);

    BmpSpec os2 = good;
    os2.header = Header::Os2v2;
    // The same numbers mean BitFields and Jpeg after a Windows header, so the reader has to look
    // at the header kind before it interprets them.
    os2.compression = 3;
    QTest::newRow("OS/2 Huffman 1D") << writeBmp(os2);
    os2.compression = 4;
    QTest::newRow("OS/2 RLE24") << writeBmp(os2);

    BmpSpec noOffset;
    noOffset.width = pictureWidth;
    noOffset.height = pictureHeight;
    noOffset.bits = 8;
    // About 305 million entries of four bytes, while the whole file has 1158 bytes. With the data
    // offset set to 0 below, the palette size is all that is left to locate the pixels.
    noOffset.colorsUsed = 0x12345678;
    noOffset.palette = colourPalette(256);
    noOffset.pixels = encodeIndexedRows(indexPicture(256), pictureWidth, pictureHeight, 8, false);
    QByteArray lost = writeBmp(noOffset);
    put32(lost, 10, 0);
    QTest::newRow("no data offset and a palette larger than the file") << lost;
}

void TestBmp::rejectsMalformedFile() {
    QFETCH(QByteArray, file);
    QVERIFY(!readWithOurReader(file));
}

// A limit of 0 switches Qt's allocation check off, so in those rows the refusal has to come from
// comparing the declared size with the file. An RLE8 stream may rightly be shorter than its
// picture, so its row leans on the limit.
void TestBmp::hugeDeclaredSizeFailsAtOnce_data() {
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("limitMegabytes");

    QTest::newRow("uncompressed, default limit") << int(Rgb) << 24 << 128;
    QTest::newRow("uncompressed, no allocation limit: the file cannot hold it")
        << int(Rgb) << 24 << 0;
    QTest::newRow("1-bit, no allocation limit") << int(Rgb) << 1 << 0;
    QTest::newRow("RLE8, default limit") << int(Rle8) << 8 << 128;
    QTest::newRow("bit fields, default limit") << int(BitFields) << 32 << 128;
}

void TestBmp::hugeDeclaredSizeFailsAtOnce() {
    QFETCH(int, compression);
    QFETCH(int, bits);
    QFETCH(int, limitMegabytes);
    // Has to stay in scope until the read is done, as the limit is tied to this object.
    const AllocationLimitScope limit(limitMegabytes);

    BmpSpec spec;
    // 100000 x 100000 is 10 to the power of 10 pixels, which overflows 32-bit arithmetic. At 24
    // bits the rows would take 30 GB, and at 1 bit still 1.25 GB.
    spec.width = 100000;
    spec.height = 100000;
    spec.bits = bits;
    spec.compression = quint32(compression);
    if (compression == BitFields)
        spec.masks = {0xFF0000, 0xFF00, 0xFF};
    if (bits <= 8)
        spec.palette = colourPalette(2);
    // States the two entries that are really there; 0 would claim a full palette for the depth.
    spec.colorsUsed = spec.palette.size();
    // A valid RLE8 stream: a run of 16 pixels, then the end mark. The length is given because the
    // bytes contain a zero.
    spec.pixels = QByteArray("\x10\x01\x00\x01", 4);
    const QByteArray file = writeBmp(spec);
    QVERIFY(file.size() < 200);
    QVERIFY(!readWithOurReader(file));
}

void TestBmp::honoursAllocationLimit() {
    // 600 x 500 pixels count as 1.2 MB.
    BmpSpec spec;
    // 600 is a multiple of four, so 8-bit rows need no padding and width * height is the exact
    // data size. The file is only about 0.3 MB; the limit is reached because a decoded pixel
    // counts as four bytes.
    spec.width = 600;
    spec.height = 500;
    spec.bits = 8;
    spec.palette = colourPalette(256);
    spec.pixels = QByteArray(spec.width * spec.height, '\x07');
    const QByteArray file = writeBmp(spec);
    {
        // The inner block ends this limit before the next one is set. 1.2 million bytes exceed 1
        // MB and fit into 2 MB, so the pair encloses the threshold.
        const AllocationLimitScope limit(1);
        QVERIFY(!readWithOurReader(file));
    }
    const AllocationLimitScope limit(2);
    const auto image = readWithOurReader(file);
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(600, 500));
    QCOMPARE(image->pixel(599, 499), spec.palette[7]);
}

void TestBmp::failedReadLeavesImageAlone() {
    QBuffer buffer;
    // A correct signature, a data offset of 54 and a header size of 40, and then the data ends.
    // The start passes for a BMP, so the failure comes only once the rest of the header is needed.
    buffer.setData(QByteArray("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18));
    buffer.open(QIODevice::ReadOnly);
    BmpHandler handler;
    handler.setDevice(&buffer);
    // Size and colour differ from a default image, so any change made before the failure shows.
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(qRgb(1, 2, 3));
    QVERIFY(!handler.read(&image));
    QCOMPARE(image.size(), QSize(3, 2));
    QCOMPARE(image.pixel(2, 1), qRgb(1, 2, 3));
}

void TestBmp::recognisesBmpByContent() {
    BmpSpec spec;
    spec.width = pictureWidth;
    spec.height = pictureHeight;
    spec.header = Header::Os2v2Short;
    spec.pixels = encodeDirectRows(directPicture(false), 24, {0xFF0000, 0xFF00, 0xFF}, false);
    QBuffer bmp;
    bmp.setData(writeBmp(spec));
    bmp.open(QIODevice::ReadOnly);
    QVERIFY(BmpHandler::canRead(&bmp));
    // The check must only peek, since whoever reads next expects the signature at the current
    // position.
    QCOMPARE(bmp.pos(), 0);

    BmpHandler handler;
    handler.setDevice(&bmp);
    QVERIFY(handler.canRead());
    QCOMPARE(handler.format(), QByteArray("bmp"));

    QBuffer other;
    // Offset 26 and header size 12 would be plausible for an OS/2 file, so it is the signature
    // alone that has to rule this out.
    other.setData(QByteArray("BA\x1a\0\0\0\0\0\0\0\x1a\0\0\0\x0c\0\0\0", 18));
    other.open(QIODevice::ReadOnly);
    QVERIFY(!BmpHandler::canRead(&other));
    QBuffer tiny;
    // The right signature, but too short to tell the header size.
    tiny.setData(QByteArray("BM"));
    tiny.open(QIODevice::ReadOnly);
    QVERIFY(!BmpHandler::canRead(&tiny));
}

void TestBmp::reportsSizeWithoutDecoding() {
    BmpSpec spec;
    spec.width = 70;
    spec.height = 30;
    // The stored height is -30; the reported size must still be positive.
    spec.topDown = true;
    spec.pixels = QByteArray(strideFor(70, 24) * 30, '\0');
    QBuffer buffer;
    buffer.setData(writeBmp(spec));
    buffer.open(QIODevice::ReadOnly);
    BmpHandler handler;
    handler.setDevice(&buffer);
    QVERIFY(handler.supportsOption(QImageIOHandler::Size));
    QCOMPARE(handler.option(QImageIOHandler::Size).toSize(), QSize(70, 30));
    // Asking for the size must leave the device where it was, because read() below starts from the
    // same position.
    QCOMPARE(buffer.pos(), 0);
    QImage image;
    QVERIFY(handler.read(&image));
    QCOMPARE(image.size(), QSize(70, 30));
}

// How a corpus file is checked against what Qt's reader makes of it or of a sibling file
// showing the same picture (for the files Qt cannot read).
struct CorpusCheck {
    // A file name in the valid folder. If it equals the tested name, Qt reads that very file.
    QString reference;
    int bits = 8;          // compare at this precision: Qt scales narrow masks by shifting
    bool alpha = true;     // false where Qt takes an all-zero alpha mask at its word
    double blockMean = -1; // compare 8 x 8 block means instead of pixels
    // Counts only together with blockMean: compares brightness and ignores hue.
    bool grey = false;
};

CorpusCheck corpusCheckFor(const QString &name) {
    // The values are listed in the order of the struct's fields: reference, bits, alpha,
    // blockMean, grey. Reordering the fields would change their meaning here, in part without a
    // compile error.
    static const QHash<QString, CorpusCheck> checks = {
        {QStringLiteral("pal2.bmp"), {QStringLiteral("rgb24.bmp"), 8, true, 16, true}},
        {QStringLiteral("pal8os2sp.bmp"), {QStringLiteral("pal8os2.bmp")}},
        {QStringLiteral("pal8os2v2-16.bmp"), {QStringLiteral("pal8.bmp")}},
        {QStringLiteral("pal8oversizepal.bmp"), {QStringLiteral("pal8.bmp")}},
        {QStringLiteral("rgb16.bmp"), {QStringLiteral("rgb16.bmp"), 5}},
        {QStringLiteral("rgb16-565.bmp"), {QStringLiteral("rgb16-565.bmp"), 5}},
        {QStringLiteral("rgb16-565pal.bmp"), {QStringLiteral("rgb16-565pal.bmp"), 5}},
        {QStringLiteral("rgb16-231.bmp"), {QStringLiteral("rgb16-231.bmp"), 1}},
        {QStringLiteral("rgba16-4444.bmp"), {QStringLiteral("rgba16-4444.bmp"), 4}},
        {QStringLiteral("rgb24jpeg.bmp"), {QStringLiteral("rgb24.bmp"), 8, true, 4}},
        {QStringLiteral("rgb24png.bmp"), {QStringLiteral("rgb24.bmp")}},
        {QStringLiteral("rgb32-111110.bmp"), {QStringLiteral("rgb24.bmp"), 7}},
        {QStringLiteral("rgb32bf-abgr.bmp"), {QStringLiteral("rgb32bf-abgr.bmp"), 8, false}},
        {QStringLiteral("rgb32h52.bmp"), {QStringLiteral("rgb32.bmp")}},
        {QStringLiteral("rgba32abf.bmp"), {QStringLiteral("rgba32.bmp")}},
        {QStringLiteral("rgba32h56.bmp"), {QStringLiteral("rgba32.bmp")}}};
    // A file without an entry is compared with Qt's reading of itself, at full precision.
    return checks.value(name, CorpusCheck{name});
}

void TestBmp::decodesCorpusFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");

    const QStringList files = corpusFiles(QStringLiteral("valid"));

    // Only the exceptions are listed; other files are expected to be 127 x 64. A new sample of
    // another size needs an entry here.
    const QHash<QString, QSize> sizes = {{QStringLiteral("hopper_rle8_grayscale.bmp"), {256, 10}},
                                         {QStringLiteral("pal8nonsquare.bmp"), {127, 32}},
                                         {QStringLiteral("pal8w124.bmp"), {124, 61}},
                                         {QStringLiteral("pal8w125.bmp"), {125, 62}},
                                         {QStringLiteral("pal8w126.bmp"), {126, 63}}};
    for (const QString &name : files)
        QTest::newRow(qPrintable(name)) << name << sizes.value(name, QSize(127, 64));
}

void TestBmp::decodesCorpusFile() {
    QFETCH(QString, name);
    QFETCH(QSize, size);

    const auto image = readFileWithOurReader(corpusDir(QStringLiteral("valid")) + '/' + name);
    QVERIFY(image);
    QCOMPARE(image->size(), size);
    QVERIFY(image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32 ||
            image->format() == QImage::Format_Grayscale8);

    const CorpusCheck check = corpusCheckFor(name);
    // The format is named explicitly so that Qt uses its handler for "bmp" instead of choosing one
    // itself.
    QImageReader qtReader(corpusDir(QStringLiteral("valid")) + '/' + check.reference, "bmp");
    QImage qtImage = qtReader.read();
    QVERIFY2(!qtImage.isNull(), "Qt's reader no longer reads the reference file");
    // A negative value means a comparison pixel by pixel; zero or more sets the largest accepted
    // mean difference.
    if (check.blockMean >= 0) {
        const double difference = blockMeanDifference(*image, qtImage, check.grey);
        QVERIFY2(difference <= check.blockMean, qPrintable(QString::number(difference)));
        return;
    }
    if (!check.alpha)
        qtImage = opaque(qtImage.convertToFormat(QImage::Format_ARGB32));
    // Transparent pixels of our image are skipped, since the file leaves them undefined and Qt may
    // show something else there.
    const QString difference = firstDifference(*image, qtImage, 0, true, check.bits);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestBmp::survivesBrokenCorpusFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("mustFail");

    const QStringList files = corpusFiles(QStringLiteral("broken"));
    // Files outside this list may decode or fail; the test then asks only for consistent results,
    // so a new broken sample is held to the weaker rule until it is named here.
    const QStringList mustFail = {
        QStringLiteral("badbitcount.bmp"), QStringLiteral("badheadersize.bmp"),
        QStringLiteral("badplanes.bmp"),   QStringLiteral("badwidth.bmp"),
        QStringLiteral("l2rgb_read.bmp"),  QStringLiteral("reallybig.bmp"),
        QStringLiteral("shortfile.bmp")};
    for (const QString &name : files)
        QTest::newRow(qPrintable(name)) << name << mustFail.contains(name);
}

void TestBmp::survivesBrokenCorpusFile() {
    QFETCH(QString, name);
    QFETCH(bool, mustFail);

    const QString path = corpusDir(QStringLiteral("broken")) + '/' + name;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    BmpHandler handler;
    handler.setDevice(&file);
    // Asked before read(), so it is the size from the header alone, and a decoded image has to
    // match it.
    const QSize declared = handler.option(QImageIOHandler::Size).toSize();
    QImage image;
    const bool decoded = handler.read(&image);
    if (mustFail) {
        QVERIFY(!decoded);
        // The image was null to begin with and must still be null after a refusal.
        QVERIFY(image.isNull());
    } else if (decoded) {
        QCOMPARE(image.size(), declared);
    }
}

void TestBmp::survivesTruncatedCorpusFile_data() {
    QTest::addColumn<QString>("path");

    QStringList paths;
    // Takes both folders, so files that are already damaged are cut short as well.
    for (const QString &kind : {QStringLiteral("valid"), QStringLiteral("broken")}) {
        for (const QString &name : corpusFiles(kind))
            paths.append(corpusDir(kind) + '/' + name);
    }
    for (const QString &path : paths)
        QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
}

void TestBmp::survivesTruncatedCorpusFile() {
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();

    // Cuts at 10 to 90 percent of the length, which puts the break at different places in headers,
    // palette or pixels depending on the file.
    for (int tenth = 1; tenth <= 9; ++tenth) {
        QBuffer buffer;
        buffer.setData(whole.left(whole.size() * tenth / 10));
        buffer.open(QIODevice::ReadOnly);
        BmpHandler handler;
        handler.setDevice(&buffer);
        const QSize declared = handler.option(QImageIOHandler::Size).toSize();
        QImage image(1, 1, QImage::Format_RGB32);
        image.fill(qRgb(9, 8, 7));
        // Either outcome is allowed, since a run-length stream may be usable when cut. Success
        // must give the declared size, and failure must leave the 1 x 1 image with its colour as
        // it was.
        if (handler.read(&image)) {
            QCOMPARE(image.size(), declared);
        } else {
            QCOMPARE(image.size(), QSize(1, 1));
            QCOMPARE(image.pixel(0, 0), qRgb(9, 8, 7));
        }
    }
}

// Guiless means a QCoreApplication only; QImage and its readers need no window system. The moc
// output is included below because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestBmp)
#include "tst_bmp.moc"
