/*
 * Tests TgaHandler on files made in memory and on a corpus of files on disk. A TgaSpec drives both
 * sides of the synthetic tests: encodeTga() writes knownPicture() as it asks, and expectedImage()
 * works out independently what must come back. Damaged and extreme files start from header(),
 * which writes whatever numbers it is given, even contradictory ones. Nearly all decoding goes
 * through decode(), which calls the handler directly. Tests that change Qt's global allocation
 * limit depend on cleanup() to restore it before the next row runs.
 */
#include "endianbytes.h"
#include "imagedifference.h"
#include "tgahandler.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// What to write: the fields a TGA writer chooses.
struct TgaSpec {
    // None ends the file after the pixels, Bare adds a footer whose extension offset is zero, and
    // WithExtension puts an extension area before the footer and points to it.
    enum class Footer { None, Bare, WithExtension };

    // 1 is colour-mapped, 2 true colour and 3 grey; adding 8 gives the run-length form, so 10 is
    // run-length true colour.
    int type = 2;
    int pixelBits = 24;
    int mapEntryBits = 0;
    // The index that the first stored map entry answers to; pixel indices are shifted by it.
    int mapFirst = 0;
    // The alpha bit count announced in the descriptor. Zero means opaque, even if the pixels have
    // room for alpha.
    int attributeBits = 0;
    bool topDown = false;
    bool rightToLeft = false;
    Footer footer = Footer::None;
    // Written only with an extension area. 3 stands for straight alpha and 4 for premultiplied
    // colour; expectedImage() treats anything lower as opaque.
    int attributesType = 3;
    QByteArray imageId;
    // Kept apart from attributesType so that a file can claim premultiplied colour and yet hold
    // straight colour.
    bool premultiplyStored = false;
};

bool isColorMapped(const TgaSpec &s) {
    // The mask drops the run-length bit: 1 and 9 both give 1.
    return (s.type & 7) == 1;
}
bool isGrey(const TgaSpec &s) {
    return (s.type & 7) == 3;
}
bool isRunLength(const TgaSpec &s) {
    return s.type >= 9;
}

// Colours are stored blue first. With 15 or 16 bits they are packed as one alpha bit and five bits
// each of red, green and blue: opaque pure red is 31 << 10 | 0x8000 = 0xfc00, written as 00 fc.
QByteArray colorBytes(QRgb c, int bits) {
    QByteArray out;
    if (bits == 15 || bits == 16) {
        // The top bit carries the alpha bit even for 15 bits, where the reader must ignore it.
        int v = (qRed(c) >> 3) << 10 | (qGreen(c) >> 3) << 5 | qBlue(c) >> 3;
        if (qAlpha(c) >= 128)
            v |= 0x8000;
        appendLittleEndian16(out, v);
        return out;
    }
    out.append(char(qBlue(c)));
    out.append(char(qGreen(c)));
    out.append(char(qRed(c)));
    if (bits == 32)
        out.append(char(qAlpha(c)));
    return out;
}

// Entries stand in order of first appearance, and alpha counts as part of the colour. The search
// is linear, which is fine for the few hundred pixels of knownPicture().
QList<QRgb> paletteOf(const QImage &picture) {
    QList<QRgb> palette;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (!palette.contains(picture.pixel(x, y)))
                palette.append(picture.pixel(x, y));
    return palette;
}

QByteArray storedPixel(QRgb c, const TgaSpec &s, const QList<QRgb> &palette) {
    QByteArray out;
    if (isColorMapped(s)) {
        // With mapFirst 300 the fourth palette colour is stored as 303, which needs the 16-bit
        // form. The colour must be in the palette, or indexOf() returns -1.
        const int index = s.mapFirst + int(palette.indexOf(c));
        if (s.pixelBits == 8)
            out.append(char(index));
        else
            appendLittleEndian16(out, index);
    } else if (isGrey(s)) {
        // Green serves as the grey level; expectedImage() reads the same channel.
        out.append(char(qGreen(c)));
        if (s.pixelBits == 16)
            out.append(char(qAlpha(c)));
    } else {
        out = colorBytes(c, s.pixelBits);
    }
    return out;
}

// A packet starts with a byte whose top bit marks a run and whose low seven bits hold the count
// less one, so a packet covers at most 128 pixels. The input is one flat list without row ends,
// which lets packets cross scan lines. A A A B becomes 82 A 00 B.
QByteArray runLengthEncode(const QList<QByteArray> &pixels) {
    QByteArray out;
    qsizetype i = 0;
    while (i < pixels.size()) {
        qsizetype run = 1;
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i])
            ++run;
        if (run >= 2) {
            out.append(char(0x80 | (run - 1)));
            out.append(pixels[i]);
            i += run;
            continue;
        }
        // The first pixel is known to differ from its successor, or it is the last one, so it
        // belongs to the literal without a check. The literal then grows until the next two pixels
        // are equal, leaving that pair to a run: A B C C gives 01 A B, then 81 C.
        qsizetype literal = 1;
        while (i + literal < pixels.size() && literal < 128 &&
               !(i + literal + 1 < pixels.size() && pixels[i + literal] == pixels[i + literal + 1]))
            ++literal;
        out.append(char(literal - 1));
        for (qsizetype k = 0; k < literal; ++k)
            out.append(pixels[i + k]);
        i += literal;
    }
    return out;
}

// A small TGA writer covering every kind the reader must accept.
QByteArray encodeTga(const QImage &source, const TgaSpec &s) {
    QImage picture = source.convertToFormat(QImage::Format_ARGB32);
    if (s.premultiplyStored) {
        picture.convertTo(QImage::Format_ARGB32_Premultiplied);
        // Only the label changes: the premultiplied numbers now count as straight ones, so pixel()
        // hands them out as they are. Without this it would divide the alpha out again and the
        // file would hold straight colour.
        picture.reinterpretAsFormat(QImage::Format_ARGB32);
    }
    const QList<QRgb> palette = isColorMapped(s) ? paletteOf(picture) : QList<QRgb>();

    QByteArray out;
    // The ID length is a single byte, so an image ID may have at most 255 bytes.
    out.append(char(s.imageId.size()));
    out.append(char(isColorMapped(s) ? 1 : 0));
    out.append(char(s.type));
    appendLittleEndian16(out, isColorMapped(s) ? s.mapFirst : 0);
    // The palette is empty for images without a map, which makes this zero as it must be.
    appendLittleEndian16(out, int(palette.size()));
    out.append(char(isColorMapped(s) ? s.mapEntryBits : 0));
    appendLittleEndian16(out, 0);
    appendLittleEndian16(out, 0);
    appendLittleEndian16(out, picture.width());
    appendLittleEndian16(out, picture.height());
    out.append(char(s.pixelBits));
    // The low bits hold the alpha bit count, 0x10 means right to left and 0x20 top down: a
    // top-down image with 8 alpha bits has 0x28.
    out.append(char(s.attributeBits | (s.rightToLeft ? 0x10 : 0) | (s.topDown ? 0x20 : 0)));
    out.append(s.imageId);
    for (QRgb c : palette)
        out.append(colorBytes(c, s.mapEntryBits));

    // Gathered in file order first, because the run-length encoder has to look ahead across rows.
    QList<QByteArray> pixels;
    for (int row = 0; row < picture.height(); ++row) {
        // Without the top-down flag the first stored row is the bottom one: for a height of 6, row
        // 0 is y = 5.
        const int y = s.topDown ? row : picture.height() - 1 - row;
        for (int column = 0; column < picture.width(); ++column) {
            const int x = s.rightToLeft ? picture.width() - 1 - column : column;
            pixels.append(storedPixel(picture.pixel(x, y), s, palette));
        }
    }
    if (isRunLength(s))
        out.append(runLengthEncode(pixels));
    else
        for (const QByteArray &p : pixels)
            out.append(p);

    if (s.footer == TgaSpec::Footer::None)
        return out;
    quint32 extensionOffset = 0;
    if (s.footer == TgaSpec::Footer::WithExtension) {
        // Offsets count from the start of the file, so this has to be taken before the area is
        // appended.
        extensionOffset = quint32(out.size());
        QByteArray extension(495, '\0');
        // The area begins with its own size, and its last byte, at 494, is the attributes type.
        qToLittleEndian<quint16>(495, extension.data());
        extension[494] = char(s.attributesType);
        out.append(extension);
    }
    // The footer is 26 bytes: two offsets of four bytes, 17 signature characters and a zero. The
    // second offset is zero because no developer area is written.
    appendLittleEndian32(out, extensionOffset);
    appendLittleEndian32(out, 0);
    out.append("TRUEVISION-XFILE.", 17);
    out.append('\0');
    return out;
}

// Repeats the top bits at the bottom so that the full range is reached: 31 becomes 255 and 16
// becomes 132. Shifting right by 3, as colorBytes() does, gives the five bits back exactly.
uint expand5(uint v) {
    return (v << 3) | (v >> 2);
}

// Every colour is exact in 5 bits per channel, so each depth stores it without loss. Long runs
// cross scan lines and exceed one packet; the distinct stretches need raw packets over 128.
QImage knownPicture() {
    QImage picture(67, 6, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const int i = y * picture.width() + x;
            // Pixels 10 to 159 share one id and 160 to 249 another, giving runs of 150 and 90 in
            // rows of 67. The 152 pixels from 250 on each have their own id. That makes 164 ids,
            // so the palette fits 8-bit indices even when mapFirst is 5.
            const int id = i >= 10 && i < 250 ? 1000 + i / 160 : i;
            picture.setPixel(x, y,
                             qRgba(expand5(id % 32), expand5((id / 3 + 7) % 32),
                                   expand5((id * 5 + 3) % 32), (id * 47) % 256));
        }
    }
    return picture;
}

// What a correct reader makes of knownPicture() written with this spec.
QImage expectedImage(const QImage &picture, const TgaSpec &s) {
    // In a colour-mapped image the alpha sits in the map entries, so their depth counts and not
    // that of the index.
    const int colorBits = isColorMapped(s) ? s.mapEntryBits : s.pixelBits;
    const bool extensionAllowsAlpha =
        s.footer != TgaSpec::Footer::WithExtension || s.attributesType >= 3;
    const bool carriesAlpha = isGrey(s) ? s.pixelBits == 16 : (colorBits == 16 || colorBits == 32);
    // Alpha needs all three: announced bits, an extension area that does not deny it, and a depth
    // that has room for it. 15-bit and 24-bit colour have none.
    const bool alpha = s.attributeBits > 0 && extensionAllowsAlpha && carriesAlpha;
    const bool premultiplied =
        alpha && s.footer == TgaSpec::Footer::WithExtension && s.attributesType == 4;

    // Grey stays in an 8-bit format only without alpha; with alpha it takes the 32-bit path below,
    // with equal channels.
    if (isGrey(s) && !alpha) {
        QImage grey(picture.size(), QImage::Format_Grayscale8);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                grey.scanLine(y)[x] = uchar(qGreen(picture.pixel(x, y)));
        return grey;
    }
    QImage result(picture.size(), !alpha          ? QImage::Format_RGB32
                                  : premultiplied ? QImage::Format_ARGB32_Premultiplied
                                                  : QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            int a = 255;
            // 16-bit colour keeps a single alpha bit, so 128 and above become 255 and the rest 0.
            // 16-bit grey has a full alpha byte.
            if (alpha)
                a = colorBits == 16 && !isGrey(s) ? (qAlpha(c) >= 128 ? 255 : 0) : qAlpha(c);
            const int g = qGreen(c);
            const QRgb straight = isGrey(s) ? qRgba(g, g, g, a) : qRgba(qRed(c), g, qBlue(c), a);
            // Premultiplied channels may not exceed alpha. If the writer stored straight colour
            // under a premultiplied label, each channel is capped: red 200 with alpha 100 is
            // expected as 100.
            if (!premultiplied)
                line[x] = straight;
            else if (s.premultiplyStored)
                line[x] = qPremultiply(straight);
            else
                line[x] = qRgba(std::min(qRed(straight), a), std::min(g, a),
                                std::min(qBlue(straight), a), a);
        }
    }
    return result;
}

// Gives nullopt when the handler's read() reports failure, so tests can check refusal and result
// through one value.
std::optional<QImage> decode(QIODevice *device) {
    TgaHandler handler;
    handler.setDevice(device);
    QImage image;
    if (!handler.read(&image))
        return std::nullopt;
    return image;
}

QString corpusPath(const QString &relative) {
    return QStringLiteral(CORPUS_DIR "/") + relative;
}

// Sorted by name, so rows and failures come in the same order on every run.
QStringList corpusFiles(const QString &folder) {
    return QDir(corpusPath(folder)).entryList(QDir::Files, QDir::Name);
}

// QImage's comparison also looks at the format; bringing both sides to one format leaves only size
// and pixels to differ.
QImage asArgb(const QImage &image) {
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Produces the 18 header bytes with no consistency check, so tests can describe impossible images.
// The ID length is zero; tests that need an ID overwrite byte 0 afterwards.
QByteArray header(int imageType, int mapType, int mapLength, int entryBits, int width, int height,
                  int pixelBits, int descriptor, int mapFirst = 0) {
    QByteArray out;
    out.append(char(0));
    out.append(char(mapType));
    out.append(char(imageType));
    appendLittleEndian16(out, mapFirst);
    appendLittleEndian16(out, mapLength);
    out.append(char(entryBits));
    // Four bytes at once: the x and y origin, both zero.
    appendLittleEndian32(out, 0);
    appendLittleEndian16(out, width);
    appendLittleEndian16(out, height);
    out.append(char(pixelBits));
    out.append(char(descriptor));
    return out;
}

} // namespace

class TgaTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void decodesEveryKind_data();
    void decodesEveryKind();
    void alphaFollowsExtensionArea_data();
    void alphaFollowsExtensionArea();
    void colourMapIndicesOutsideTheMapShowBlack();
    void skipsColourMapOfTrueColourImageAndLongImageId();

    void corpusValidFilesDecode();
    void corpusRunLengthMatchesRaw_data();
    void corpusRunLengthMatchesRaw();
    void corpusAgreesWithQtReaderWhereItReads_data();
    void corpusAgreesWithQtReaderWhereItReads();
    void corpusBrokenFilesFailCleanly();
    void truncatedFilesFail_data();
    void truncatedFilesFail();

    void hostileFilesFailWithoutHarm_data();
    void hostileFilesFailWithoutHarm();
    void runPastTheImageEndIsCutOff();
    void allocationLimitIsHonoured();

    void canReadRejectsBadHeaders_data();
    void canReadRejectsBadHeaders();
    void canReadRejectsOtherFormats();
    void canReadAcceptsCorpusWithoutConsuming();

private:
    std::optional<QImage> decodeFile(const QByteArray &bytes);
    void decodesAsExpected(const TgaSpec &spec);
    QString writeFile(const QByteArray &bytes, const QString &name = QStringLiteral("test.tga"));

    QTemporaryDir dir_;
    int savedAllocationLimit_ = 0;
};

// Qt Test runs this once before the other tests and skips them all if it fails, so they may take
// the directory, the corpus and Qt's TGA reader for granted.
void TgaTest::initTestCase() {
    QVERIFY(dir_.isValid());
    // The corpus is part of the sources: a checkout without it is broken, not a reason to skip.
    for (const char *folder : {"valid/tga", "broken/tga"})
        QVERIFY2(
            !corpusFiles(QLatin1String(folder)).isEmpty(),
            qPrintable(QStringLiteral("no TGA files in ") + corpusPath(QLatin1String(folder))));
    QVERIFY2(QImageReader::supportedImageFormats().contains("tga"),
             "Qt's TGA reader (qt6-image-formats-plugins) is not installed");
    savedAllocationLimit_ = QImageReader::allocationLimit();
}

// Qt Test calls this after every test row, failed ones included, so a limit set for one row cannot
// affect the next.
void TgaTest::cleanup() {
    QImageReader::setAllocationLimit(savedAllocationLimit_);
}

// Calls without a name reuse one file and replace its contents. Since the function returns a
// value, QVERIFY, which returns nothing, cannot be used here; a failed or short write ends the
// whole run through qFatal instead.
QString TgaTest::writeFile(const QByteArray &bytes, const QString &name) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The bytes go through a real file. writeFile() has closed its own handle on return, so everything
// is flushed before the file is opened for reading.
std::optional<QImage> TgaTest::decodeFile(const QByteArray &bytes) {
    QFile file(writeFile(bytes));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decode(&file);
}

// QVERIFY leaves only this helper when it fails, not the calling test, so callers should do
// nothing after it that relies on success.
void TgaTest::decodesAsExpected(const TgaSpec &spec) {
    const QImage picture = knownPicture();
    const std::optional<QImage> decoded = decodeFile(encodeTga(picture, spec));
    QVERIFY(decoded);
    const QString difference = firstDifference(*decoded, expectedImage(picture, spec));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TgaTest::decodesEveryKind_data() {
    QTest::addColumn<TgaSpec>("spec");

    struct Kind {
        const char *name;
        int type;
        int pixelBits;
        int mapEntryBits;
        int attributeBits;
    };
    const Kind kinds[] = {
        {"true colour 15-bit", 2, 15, 0, 0},
        {"true colour 16-bit", 2, 16, 0, 0},
        {"true colour 16-bit with alpha bit", 2, 16, 0, 1},
        {"true colour 24-bit", 2, 24, 0, 0},
        {"true colour 32-bit without alpha", 2, 32, 0, 0},
        {"true colour 32-bit with alpha", 2, 32, 0, 8},
        {"grey 8-bit", 3, 8, 0, 0},
        {"grey 16-bit without alpha", 3, 16, 0, 0},
        {"grey 16-bit with alpha", 3, 16, 0, 8},
        {"8-bit index, 15-bit map", 1, 8, 15, 0},
        {"8-bit index, 16-bit map", 1, 8, 16, 0},
        {"8-bit index, 16-bit map with alpha bit", 1, 8, 16, 1},
        {"8-bit index, 24-bit map", 1, 8, 24, 0},
        {"8-bit index, 32-bit map without alpha", 1, 8, 32, 0},
        {"8-bit index, 32-bit map with alpha", 1, 8, 32, 8},
        {"16-bit index, 24-bit map", 1, 16, 24, 0},
    };
    const struct {
        const char *name;
        bool topDown;
        bool rightToLeft;
    } origins[] = {
        {"bottom-left", false, false},
        {"top-left", true, false},
        {"bottom-right", false, true},
        {"top-right", true, true},
    };
    const struct {
        const char *name;
        TgaSpec::Footer footer;
    } footers[] = {
        {"no footer", TgaSpec::Footer::None},
        {"footer", TgaSpec::Footer::Bare},
        {"footer and extension area", TgaSpec::Footer::WithExtension},
    };

    // Every combination is a row: 16 kinds, raw and run-length, four origins and three footers
    // give 384. The attributes type keeps its default of 3, so the extension area does not take
    // the alpha away.
    for (const Kind &kind : kinds) {
        for (bool runLength : {false, true}) {
            for (const auto &origin : origins) {
                for (const auto &footer : footers) {
                    TgaSpec s;
                    s.type = kind.type + (runLength ? 8 : 0);
                    s.pixelBits = kind.pixelBits;
                    s.mapEntryBits = kind.mapEntryBits;
                    // 300 pushes 16-bit indices beyond what one byte can hold, while 5 leaves
                    // 8-bit ones within 255. encodeTga() ignores the value for images without a
                    // map.
                    s.mapFirst = kind.pixelBits == 16 ? 300 : 5;
                    s.attributeBits = kind.attributeBits;
                    s.topDown = origin.topDown;
                    s.rightToLeft = origin.rightToLeft;
                    s.footer = footer.footer;
                    // Half of the rows carry an image ID, so a reader that does not skip it would
                    // start the map or pixels seven bytes early.
                    s.imageId = origin.topDown ? QByteArray("picture") : QByteArray();
                    QTest::addRow("%s %s, %s, %s", runLength ? "run-length" : "raw", kind.name,
                                  origin.name, footer.name)
                        << s;
                }
            }
        }
    }
}

void TgaTest::decodesEveryKind() {
    QFETCH(TgaSpec, spec);
    decodesAsExpected(spec);
}

void TgaTest::alphaFollowsExtensionArea_data() {
    QTest::addColumn<TgaSpec>("spec");

    // Keeps the stored colours in step with the attributes type: code 4 also premultiplies them.
    // Type 1 gets 32-bit map entries so that the map has alpha to keep or drop.
    const auto withAttributesType = [](int type, int pixelBits, int attributeBits, int typeCode) {
        TgaSpec s;
        s.type = type;
        s.pixelBits = pixelBits;
        s.mapEntryBits = type == 1 ? 32 : 0;
        s.attributeBits = attributeBits;
        s.footer = TgaSpec::Footer::WithExtension;
        s.attributesType = typeCode;
        s.premultiplyStored = typeCode == 4;
        return s;
    };
    for (int code : {0, 1, 2})
        QTest::addRow("32-bit with attributes type %d is opaque", code)
            << withAttributesType(2, 32, 8, code);
    QTest::newRow("32-bit with attributes type 3 has alpha") << withAttributesType(2, 32, 8, 3);
    QTest::newRow("32-bit with attributes type 4 is premultiplied")
        << withAttributesType(10, 32, 8, 4);
    // Claims premultiplied colour but stores straight colour, so many channels lie above their
    // alpha and expectedImage() takes its capping branch.
    TgaSpec damaged = withAttributesType(2, 32, 8, 4);
    damaged.premultiplyStored = false;
    QTest::newRow("premultiplied colour above its alpha is held to the alpha") << damaged;
    QTest::newRow("16-bit with attributes type 1 ignores its alpha bit")
        << withAttributesType(2, 16, 1, 1);
    QTest::newRow("grey with alpha, attributes type 4 is premultiplied")
        << withAttributesType(3, 16, 8, 4);
    QTest::newRow("32-bit map, attributes type 2 is opaque") << withAttributesType(1, 8, 8, 2);
    // The descriptor has the last word: with zero attribute bits, an extension area that promises
    // alpha does not bring it back.
    QTest::newRow("no attribute bits stays opaque despite attributes type 3")
        << withAttributesType(2, 32, 0, 3);
}

void TgaTest::alphaFollowsExtensionArea() {
    QFETCH(TgaSpec, spec);
    decodesAsExpected(spec);
}

void TgaTest::colourMapIndicesOutsideTheMapShowBlack() {
    // Map entries 10 and 11 only; indices 0, 12 and 255 point outside it.
    QByteArray bytes = header(1, 1, 2, 24, 5, 1, 8, 0x20, 10);
    // Map entries are blue, green, red, so entry 10 is red and entry 11 green. The lengths are
    // given because the literals contain zeros.
    bytes.append("\x00\x00\xff", 3);
    bytes.append("\x00\xff\x00", 3);
    bytes.append("\x00\x0a\x0b\x0c\xff", 5);

    const std::optional<QImage> decoded = decodeFile(bytes);
    QVERIFY(decoded);
    QCOMPARE(decoded->size(), QSize(5, 1));
    const QList<QRgb> expected = {qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 0),
                                  qRgb(0, 0, 0)};
    for (int x = 0; x < 5; ++x)
        QCOMPARE(decoded->pixel(x, 0), expected[x]);
}

// The map type is 1 although true colour has no use for a map. Its 3 entries of 24 bits are the
// nine 0x7f bytes, which follow the longest possible ID. Skipping too little or too much would
// bring filler into the pixels or run out of data.
void TgaTest::skipsColourMapOfTrueColourImageAndLongImageId() {
    QByteArray bytes = header(2, 1, 3, 24, 2, 1, 24, 0);
    bytes[0] = char(255);
    bytes.append(QByteArray(255, 'i'));
    bytes.append(QByteArray(9, '\x7f'));
    bytes.append("\x01\x02\x03\x04\x05\x06", 6);

    const std::optional<QImage> decoded = decodeFile(bytes);
    QVERIFY(decoded);
    QCOMPARE(decoded->format(), QImage::Format_RGB32);
    // The first pixel is stored as 1, 2, 3 in blue, green, red order.
    QCOMPARE(decoded->pixel(0, 0), qRgb(3, 2, 1));
    QCOMPARE(decoded->pixel(1, 0), qRgb(6, 5, 4));
}

void TgaTest::corpusValidFilesDecode() {
    const QStringList files = corpusFiles(QStringLiteral("valid/tga"));
    for (const QString &name : files) {
        QFile file(corpusPath(QStringLiteral("valid/tga/") + name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<QImage> decoded = decode(&file);
        QVERIFY2(decoded, qPrintable(name));

        // The file names carry the expectations: 200x32_rgba_bl_raw.tga must decode to 200 by 32
        // pixels with alpha. A corpus file named differently would break these checks.
        const QStringList size = name.section(QLatin1Char('_'), 0, 0).split(QLatin1Char('x'));
        QCOMPARE(decoded->size(), QSize(size[0].toInt(), size[1].toInt()));

        const QString mode = name.section(QLatin1Char('_'), 1, 1);
        const bool alpha = mode == QLatin1String("rgba") || mode == QLatin1String("la");
        QCOMPARE(decoded->hasAlphaChannel(), alpha);
        if (mode == QLatin1String("l"))
            QCOMPARE(decoded->format(), QImage::Format_Grayscale8);

        // Guards against a decode that succeeds but yields a flat picture. A single pixel cannot
        // vary, so 1 x 1 images are left out.
        if (decoded->width() * decoded->height() > 1) {
            QSet<QRgb> colours;
            QSet<int> alphas;
            for (int y = 0; y < decoded->height(); ++y)
                for (int x = 0; x < decoded->width(); ++x) {
                    // Alpha is forced to opaque here so that varying alpha over one colour does
                    // not pass for many colours; it is counted separately.
                    colours.insert(decoded->pixel(x, y) | 0xff000000);
                    alphas.insert(qAlpha(decoded->pixel(x, y)));
                }
            QVERIFY2(colours.size() > 10, qPrintable(name));
            if (alpha)
                QVERIFY2(alphas.size() > 1, qPrintable(name));
        }
    }
}

void TgaTest::corpusRunLengthMatchesRaw_data() {
    QTest::addColumn<QString>("variant");
    QTest::addColumn<QString>("reference");
    // The references are raw and bottom-up. The variants differ in packing, row order or both, and
    // must still decode to the same picture.
    const struct {
        const char *name;
        const char *variant;
        const char *reference;
    } pairs[] = {
        {"24-bit run-length", "200x32_rgb_bl_rle.tga", "200x32_rgb_bl_raw.tga"},
        {"24-bit run-length top-down", "200x32_rgb_tl_rle.tga", "200x32_rgb_bl_raw.tga"},
        {"32-bit run-length", "200x32_rgba_bl_rle.tga", "200x32_rgba_bl_raw.tga"},
        {"32-bit raw top-down", "200x32_rgba_tl_raw.tga", "200x32_rgba_bl_raw.tga"},
        {"32-bit run-length top-down", "200x32_rgba_tl_rle.tga", "200x32_rgba_bl_raw.tga"},
        {"grey run-length top-down", "200x32_l_tl_rle.tga", "200x32_l_bl_raw.tga"},
        {"colour-mapped run-length top-down", "200x32_p_tl_rle.tga", "200x32_p_bl_raw.tga"},
    };
    for (const auto &pair : pairs)
        QTest::newRow(pair.name) << QString::fromLatin1(pair.variant)
                                 << QString::fromLatin1(pair.reference);
}

void TgaTest::corpusRunLengthMatchesRaw() {
    QFETCH(QString, variant);
    QFETCH(QString, reference);
    QFile variantFile(corpusPath(QStringLiteral("valid/tga/") + variant));
    QFile referenceFile(corpusPath(QStringLiteral("valid/tga/") + reference));
    QVERIFY2(variantFile.open(QIODevice::ReadOnly), qPrintable(variantFile.fileName()));
    QVERIFY2(referenceFile.open(QIODevice::ReadOnly), qPrintable(referenceFile.fileName()));
    const std::optional<QImage> a = decode(&variantFile);
    const std::optional<QImage> b = decode(&referenceFile);
    // Both must have decoded before they are dereferenced below.
    QVERIFY(a && b);
    const QString difference = firstDifference(*a, *b);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TgaTest::corpusAgreesWithQtReaderWhereItReads_data() {
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"200x32_rgb_bl_raw.tga", "200x32_rgba_bl_raw.tga", "200x32_rgba_tl_raw.tga"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// QImageReader supplies the second opinion, while decode() uses TgaHandler directly. The formats
// may differ between the two, hence the conversion before comparing.
void TgaTest::corpusAgreesWithQtReaderWhereItReads() {
    QFETCH(QString, name);
    const QString path = corpusPath(QStringLiteral("valid/tga/") + name);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    QImageReader qtReader(path, "tga");
    const QImage theirs = qtReader.read();
    QVERIFY2(!theirs.isNull(), qPrintable(qtReader.errorString()));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::optional<QImage> ours = decode(&file);
    QVERIFY(ours);
    QCOMPARE(asArgb(*ours), asArgb(theirs));
}

void TgaTest::corpusBrokenFilesFailCleanly() {
    const QStringList files = corpusFiles(QStringLiteral("broken/tga"));
    const QImage untouched(3, 3, QImage::Format_RGB32);
    for (const QString &name : files) {
        QFile file(corpusPath(QStringLiteral("broken/tga/") + name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        TgaHandler handler;
        handler.setDevice(&file);
        QImage image = untouched;
        QVERIFY2(!handler.read(&image), qPrintable(name));
        // image shares its data with untouched, so both have the same cache key. Writing to it or
        // assigning another image would change the key, which makes equality proof that a failed
        // read left the caller's image alone.
        QCOMPARE(image.cacheKey(), untouched.cacheKey());
    }
}

void TgaTest::truncatedFilesFail_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("tenths");
    const QStringList files = corpusFiles(QStringLiteral("valid/tga"));
    // Cuts every valid file at 10, 20 and so on to 90 percent of its length; the expected outcome
    // is worked out in the test itself.
    for (const QString &name : files)
        for (int tenths = 1; tenths <= 9; ++tenths)
            QTest::addRow("%s cut to %d0%%", qPrintable(name), tenths) << name << tenths;
}

void TgaTest::truncatedFilesFail() {
    QFETCH(QString, name);
    QFETCH(int, tenths);
    QFile file(corpusPath(QStringLiteral("valid/tga/") + name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    QVERIFY(whole.endsWith(QByteArray("TRUEVISION-XFILE.\0", 18)));
    // The first four footer bytes are the extension offset. Zero means that no extension area lies
    // between pixels and footer, which the calculation below relies on.
    QVERIFY2(whole.mid(whole.size() - 26, 4) == QByteArray(4, '\0'), "corpus file has extension");

    // These files end with a bare footer, so the pixel data is whole exactly when the cut
    // falls inside the footer.
    const qsizetype cut = whole.size() * tenths / 10;
    // Take a 47-byte file with 18 header, 3 pixel and 26 footer bytes: its pixels end at 21. Cut
    // to 40 percent it has 18 bytes and must fail; at 50 percent it has 23 and must decode.
    const bool pixelsComplete = cut >= whole.size() - 26;
    const std::optional<QImage> decoded = decodeFile(whole.left(cut));
    QCOMPARE(decoded.has_value(), pixelsComplete);
    // Losing part of the footer must not change the picture, so the result is compared with that
    // of the whole file.
    if (decoded) {
        QBuffer buffer;
        buffer.setData(whole);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const std::optional<QImage> full = decode(&buffer);
        QVERIFY(full);
        const QString difference = firstDifference(*decoded, *full);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

void TgaTest::hostileFilesFailWithoutHarm_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("allocationLimitMb");

    QByteArray huge = header(2, 0, 0, 0, 65535, 65535, 32, 8);
    // Fills the 18-byte header up to 40 bytes, while the picture would need about 17 GB.
    huge.append(QByteArray(40 - huge.size(), '\x55'));
    QTest::newRow("65535 x 65535 in 40 bytes") << huge << 128;
    // A limit of 0 switches Qt's check off, so this row needs the handler to refuse the file on
    // other grounds.
    QTest::newRow("65535 x 65535 in 40 bytes, no allocation limit") << huge << 0;

    // A run-length file may be far smaller than its picture, so a short file alone proves little.
    // Here, though, 22 bytes hold five whole packets of 4 bytes, at most 640 pixels.
    QByteArray hugeRle = header(10, 0, 0, 0, 65535, 65535, 24, 0);
    hugeRle.append(QByteArray(22, '\xff'));
    QTest::newRow("65535 x 65535 run-length in 40 bytes, no allocation limit") << hugeRle << 0;

    // The map alone would take 65535 * 4 = 262140 bytes, but 64 follow the header.
    QByteArray bigMap = header(1, 1, 65535, 32, 4, 4, 8, 0);
    bigMap.append(QByteArray(64, '\x01'));
    QTest::newRow("colour map of 65535 entries in a short file") << bigMap << 128;

    QByteArray literalPastEnd = header(10, 0, 0, 0, 4, 4, 24, 0);
    // Announces 128 literal pixels, or 384 bytes. The 30 bytes that follow do not even cover the
    // 48 that the 16 pixels of the image need.
    literalPastEnd.append(char(0x7f));
    literalPastEnd.append(QByteArray(30, '\x10'));
    QTest::newRow("run-length literal packet past the end of the file") << literalPastEnd << 128;

    // Two runs of 128 give 256 of the 272 pixels, so exactly the last row of 16 is missing.
    QByteArray runsPastEnd = header(11, 0, 0, 0, 16, 17, 8, 0);
    runsPastEnd.append("\xff\x20\xff\x20", 4);
    QTest::newRow("run-length data ends before the image is full") << runsPastEnd << 128;

    QByteArray rawShort = header(2, 0, 0, 0, 8, 8, 24, 0);
    rawShort.append(QByteArray(8 * 8 * 3 - 1, '\x40'));
    QTest::newRow("raw pixels one byte short") << rawShort << 128;

    QByteArray idPastEnd = header(3, 0, 0, 0, 1, 1, 8, 0);
    // Overwrites the ID length in the header: 200 bytes are announced and 3 are there.
    idPastEnd[0] = char(200);
    idPastEnd.append("abc", 3);
    QTest::newRow("image ID longer than the file") << idPastEnd << 128;

    QTest::newRow("header only") << header(3, 0, 0, 0, 2, 2, 8, 0) << 128;
    QTest::newRow("half a header") << header(3, 0, 0, 0, 2, 2, 8, 0).left(9) << 128;
}

void TgaTest::hostileFilesFailWithoutHarm() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, allocationLimitMb);
    // The limit is global to the process and has to be set before decoding; cleanup() puts the old
    // one back.
    QImageReader::setAllocationLimit(allocationLimitMb);
    QVERIFY(!decodeFile(bytes));
}

void TgaTest::runPastTheImageEndIsCutOff() {
    // One run of 128 pixels for a 2 x 2 image: the surplus must not land anywhere.
    QByteArray bytes = header(10, 0, 0, 0, 2, 2, 24, 0);
    // 0xff announces a run of 128 and the other bytes are its blue, green and red. Four pixels
    // fill the image, so 124 are surplus, and the file still counts as valid.
    bytes.append("\xff\x30\x20\x10", 4);
    const std::optional<QImage> decoded = decodeFile(bytes);
    QVERIFY(decoded);
    QCOMPARE(decoded->size(), QSize(2, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            QCOMPARE(decoded->pixel(x, y), qRgb(0x10, 0x20, 0x30));
}

void TgaTest::allocationLimitIsHonoured() {
    QByteArray bytes = header(3, 0, 0, 0, 1024, 1024, 8, 0);
    bytes.append(QByteArray(1024 * 1024, '\x80'));
    // The 1 MB grey picture and the 4 MB copy it is shown from exist together.
    QImageReader::setAllocationLimit(5);
    QVERIFY(decodeFile(bytes));
    // Each of the two images would fit in 4 MB by itself, so this fails only if their sizes are
    // added up.
    QImageReader::setAllocationLimit(4);
    QVERIFY(!decodeFile(bytes));
}

void TgaTest::canReadRejectsBadHeaders_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("claimed");

    // The zeros supply more data than any of these small images needs, so a refusal must come from
    // the header fields and not from a short file.
    const auto row = [](const char *name, QByteArray h, bool claimed) {
        h.append(QByteArray(4096, '\0'));
        QTest::newRow(name) << h << claimed;
    };
    row("sound 24-bit true colour", header(2, 0, 0, 0, 4, 4, 24, 0), true);
    row("sound colour-mapped", header(9, 1, 256, 24, 4, 4, 8, 0), true);
    // Like true colour, grey may come with a map it does not use; that is no reason to refuse it.
    row("sound grey with map to skip", header(3, 1, 4, 16, 4, 4, 8, 0), true);
    row("no image data (type 0)", header(0, 0, 0, 0, 4, 4, 24, 0), false);
    row("unknown type 4", header(4, 0, 0, 0, 4, 4, 24, 0), false);
    row("compressed colour-mapped type 32", header(32, 1, 256, 24, 4, 4, 8, 0), false);
    row("colour-map type 2", header(2, 2, 0, 0, 4, 4, 24, 0), false);
    row("colour-mapped without a map", header(1, 0, 0, 0, 4, 4, 8, 0), false);
    row("colour-mapped with an empty map", header(1, 1, 0, 24, 4, 4, 8, 0), false);
    row("8-bit map entries", header(1, 1, 256, 8, 4, 4, 8, 0), false);
    row("24-bit indices", header(1, 1, 256, 24, 4, 4, 24, 0), false);
    row("grey of 24 bits", header(3, 0, 0, 0, 4, 4, 24, 0), false);
    row("true colour of 8 bits", header(2, 0, 0, 0, 4, 4, 8, 0), false);
    row("zero width", header(2, 0, 0, 0, 0, 4, 24, 0), false);
    row("zero height", header(2, 0, 0, 0, 4, 0, 24, 0), false);
    row("interleaved rows", header(2, 0, 0, 0, 4, 4, 24, 0x40), false);
    // Added without the helper, as its padding would complete the header. 17 bytes are one short
    // of the full 18.
    QTest::newRow("too short for a header") << header(2, 0, 0, 0, 4, 4, 24, 0).left(17) << false;
}

void TgaTest::canReadRejectsBadHeaders() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, claimed);
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(TgaHandler::canRead(&buffer), claimed);
}

// TGA has no signature at its start, so canRead() has to judge by plausible header values. Files
// of other formats must therefore be shown not to look like a TGA header by chance.
void TgaTest::canReadRejectsOtherFormats() {
    QImage picture = knownPicture();
    for (const char *format : {"png", "jpg"}) {
        const QString path = dir_.filePath(QStringLiteral("renamed-%1.tga").arg(format));
        // The format is passed explicitly, because the name ends in .tga and would otherwise
        // decide it. The misleading suffix makes sure that the contents are judged.
        QVERIFY(picture.save(path, format));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!TgaHandler::canRead(&file), format);
        TgaHandler handler;
        handler.setDevice(&file);
        QVERIFY2(!handler.canRead(), format);
    }

    // Each folder under valid other than tga is tried, so files added for another format are
    // covered here without a change.
    const QStringList others =
        QDir(corpusPath(QStringLiteral("valid"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &folder : others) {
        if (folder == QLatin1String("tga"))
            continue;
        for (const QString &name : corpusFiles(QStringLiteral("valid/") + folder)) {
            QFile file(corpusPath(QStringLiteral("valid/%1/%2").arg(folder, name)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY2(!TgaHandler::canRead(&file), qPrintable(folder + QLatin1Char('/') + name));
        }
    }
}

void TgaTest::canReadAcceptsCorpusWithoutConsuming() {
    const QStringList files = corpusFiles(QStringLiteral("valid/tga"));
    for (const QString &name : files) {
        QFile file(corpusPath(QStringLiteral("valid/tga/") + name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        TgaHandler handler;
        handler.setDevice(&file);
        QVERIFY2(handler.canRead(), qPrintable(name));
        QCOMPARE(handler.format(), QByteArray("tga"));
        // Detection must leave the device at the start, or a read() that follows would take pixel
        // data for the header.
        QCOMPARE(file.pos(), 0);
    }
}

QTEST_GUILESS_MAIN(TgaTest)
#include "tst_tga.moc"
