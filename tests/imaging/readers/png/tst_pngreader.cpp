/*
 * Holds PngHandler and the registry to the pixels that Qt's reader gives. todaysLoad builds the
 * reference, oursShown runs PngHandler alone, registryLoad takes the whole chain, and difference
 * names the first mismatch. Files meant for PngHandler must decode equally under both inflaters;
 * the others must be refused by it and still load, or fail, through the registry as the reference
 * does. Samples come from a random generator whose seed is logged once a run.
 */
#include "codecs.h"
#include "decodebudget.h"
#include "displayformat.h"
#include "endianbytes.h"
#include "exceptions.h"
#include "filebytes.h"
#include "pngfixture.h"
#include "pnggamma.h"
#include "pnghandler.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

namespace {
// What the load gave before our reader: Qt's PNG reader, then Qt's readers by content, the
// gamma that means sRGB, the display form. Null where it failed.
QImage todaysLoad(QIODevice &device) {
    QImage image;
    // The null format lets QImageReader choose by content. A failed first pass may have moved the
    // device, so each pass seeks back to the start.
    for (const char *format : {"png", static_cast<const char *>(nullptr)}) {
        device.seek(0);
        QImageReader reader(&device, format);
        reader.setAutoDetectImageFormat(true);
        // The picture stays as stored, without any orientation the file may state applied.
        reader.setAutoTransform(false);
        // Into a cleared picture, as the registry gives Qt's reader.
        image = QImage(reader.size(), DecodeBudget::declaredFormat(reader));
        // Pixels the reader does not write stay zero, so the reference is the same on every run.
        image.fill(0);
        if (reader.read(&image))
            break;
        // A failed read leaves an allocated picture behind. Clearing it makes a failure of the
        // last pass come back as null.
        image = QImage();
    }
    if (image.isNull())
        return image;
    // The colour space has to be settled before prepareForDisplay gets the picture. oursShown
    // repeats the two steps in this order, so that the comparison is of the decoding alone.
    if (pngGammaMeansSrgb(device))
        image.setColorSpace(QColorSpace::SRgb);
    prepareForDisplay(image);
    return image;
}

QImage todaysLoad(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return todaysLoad(buffer);
}

// Our reader alone, on the given threads, with what the registry does after it.
QImage oursShown(const QByteArray &bytes, int threads, QString *why = nullptr,
                 std::optional<PngInflater> inflater = std::nullopt) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    PngHandler handler;
    handler.setDevice(&buffer);
    handler.setThreadCount(threads);
    // Without an inflater given, the handler keeps its own choice.
    if (inflater)
        handler.setInflater(*inflater);
    QImage image;
    // A null picture means that the handler refused the file; the tests rely on that to tell
    // refusal from success.
    if (!handler.read(&image)) {
        if (why)
            *why = handler.failure().text();
        return QImage();
    }
    if (pngGammaMeansSrgb(buffer))
        image.setColorSpace(QColorSpace::SRgb);
    prepareForDisplay(image);
    return image;
}

// Turns the exception of a failed load into a null picture, so that a failure can be compared with
// the null that todaysLoad returns. Other exceptions pass through and fail the test.
QImage registryLoad(const QString &path) {
    try {
        return TBitmapCodecManager::LoadFromFile(path);
    } catch (const EBitmapLoadingFailed &) {
        return QImage();
    }
}

// The first pixel where two pictures differ, for the failure message.
QString difference(const QImage &a, const QImage &b) {
    // Equal sizes also keep the pixel loop inside both pictures. Two null pictures agree here,
    // being 0 x 0 with an invalid format, so a load that fails on both sides counts as the same.
    if (a.size() != b.size() || a.format() != b.format())
        return QStringLiteral("size or format differs: %1x%2 %3 against %4x%5 %6")
            .arg(a.width())
            .arg(a.height())
            .arg(a.format())
            .arg(b.width())
            .arg(b.height())
            .arg(b.format());
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("pixel %1,%2: %3 against %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16)
                    .arg(b.pixel(x, y), 8, 16);
    // Equal pixel values under different colour spaces would still be different colours.
    if (a.colorSpace() != b.colorSpace())
        return QStringLiteral("the colour spaces differ");
    return {};
}

QByteArray gama(quint32 gamma) {
    return pngChunk("gAMA", bigEndian32(gamma));
}

// Entry i is i, 255 - i and i * 7 modulo 256; on a little-endian machine entry 40 is 40, 215, 24.
// The sum starts from a QByteArray so that each + appends a byte, where char + char would add two
// integers.
QByteArray palette(int entries) {
    QByteArray colours;
    for (int i = 0; i < entries; ++i)
        colours += QByteArray::fromRawData(reinterpret_cast<const char *>(&i), 1) + char(255 - i) +
                   char(i * 7);
    return pngChunk("PLTE", colours);
}

// Random samples below `values`: few values, so that colour keys and every filter's
// wrap-arounds occur.
QByteArray randomSamples(QRandomGenerator &random, qsizetype bytes, int values) {
    // bounded excludes its limit: 4 gives samples 0 to 3, and 256 gives every byte value.
    QByteArray samples(bytes, Qt::Uninitialized);
    for (char &c : samples)
        c = char(random.bounded(values));
    return samples;
}

PngFixture fixture(int width, int height, int depth, int type, QRandomGenerator &random,
                   int values = 256) {
    PngFixture f;
    f.width = width;
    f.height = height;
    f.bitDepth = depth;
    f.colourType = type;
    // All five filter types of PNG, 0 to 4, are in the list.
    f.filters = {0, 1, 2, 3, 4, 4, 3, 1};
    // Comes last, because the row length follows from the width, depth and colour type set above.
    f.samples = randomSamples(random, qsizetype(f.rowBytes()) * height, values);
    return f;
}

// Each file through both inflaters, whichever its size would choose.
const PngInflater Inflaters[] = {PngInflater::IsalInPieces, PngInflater::LibdeflateWhole};

// The static is set on the first call, so all data tables of a run start from the same logged
// number. To repeat a failure, return that number here. Rows draw from one generator in turn, so a
// row added in the middle changes the samples of the rows after it.
quint32 seed() {
    static const quint32 value = [] {
        const quint32 s = QRandomGenerator::system()->generate();
        qInfo("random seed %u", s);
        return s;
    }();
    return value;
}
} // namespace

// Our PNG reader against Qt's (libpng's) on the files it reads and on those it leaves to Qt's:
// the picture shown is the same, pixel for pixel, or the load fails as it did.
class tst_PngReader : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        TBitmapCodecManager::Initialize();
        // libpng's complaints about the damaged variants, through Qt's reader.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio=false"));
    }

    void readsEachVariantAsQtsReaderDoes_data() {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<int>("threads");
        QRandomGenerator random(seed());
        const auto add = [](const char *name, const QByteArray &png, int threads = 1) {
            QTest::newRow(name) << png << threads;
        };
        add("8-bit grey", encodePng(fixture(33, 9, 8, 0, random)));
        // Samples are 0 to 3 and the key is 2, so about one pixel in four is keyed. The key is a
        // 16-bit big-endian number even for 8-bit samples, and its zero byte makes the explicit
        // length necessary.
        PngFixture key = fixture(33, 9, 8, 0, random, 4);
        key.before = {pngChunk("tRNS", QByteArray("\0\2", 2))};
        add("8-bit grey with a colour key", encodePng(key));
        add("8-bit grey and alpha", encodePng(fixture(33, 9, 8, 4, random)));
        add("8-bit RGB", encodePng(fixture(33, 9, 8, 2, random)));
        // With samples of 0 and 1 only, the key 0, 0, 1 matches about one pixel in eight; with 256
        // values it would hardly ever occur.
        PngFixture rgbKey = fixture(40, 30, 8, 2, random, 2);
        rgbKey.before = {pngChunk("tRNS", QByteArray("\0\1\0\0\0\1", 6))};
        add("8-bit RGB with a colour key", encodePng(rgbKey));
        add("8-bit RGBA", encodePng(fixture(33, 9, 8, 6, random)));
        PngFixture indexed = fixture(33, 9, 8, 3, random);
        indexed.before = {palette(256)};
        add("8-bit palette", encodePng(indexed));
        // Indexes run to 255 but the palette ends at 199, so some pixels point past it. The five
        // opacities belong to entries 0 to 4; entries after those are opaque.
        indexed.before = {palette(200), pngChunk("tRNS", QByteArray("\0\x40\x80\xff\x10", 5))};
        add("a palette with some opacities, shorter than the indexes", encodePng(indexed));
        add("16-bit grey", encodePng(fixture(33, 9, 16, 0, random)));
        add("16-bit grey and alpha", encodePng(fixture(33, 9, 16, 4, random)));
        add("16-bit RGB", encodePng(fixture(33, 9, 16, 2, random)));
        add("16-bit RGBA", encodePng(fixture(33, 9, 16, 6, random)));
        add("one pixel", encodePng(fixture(1, 1, 8, 6, random)));
        // Every opacity of every value: Qt's premultiplication, to the last rounding.
        PngFixture opacities = fixture(256, 256, 8, 6, random);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                // The column is the value and the row the opacity: x = 10, y = 3 gives 10, 245, 80
                // with alpha 3. Each of the three colour formulas runs through all 256 values
                // along a row, so each channel meets every pair of value and alpha.
                char *p = opacities.samples.data() + (y * 256 + x) * 4;
                p[0] = char(x), p[1] = char(255 - x), p[2] = char(x ^ 0x5a), p[3] = char(y);
            }
        add("every value at every opacity", encodePng(opacities));
        PngFixture tagged = fixture(33, 9, 8, 2, random);
        tagged.before = {pngChunk("sRGB", QByteArray(1, '\0'))};
        add("an sRGB chunk", encodePng(tagged));
        tagged.before = {gama(45455)};
        add("a gamma that means sRGB", encodePng(tagged));
        tagged.before = {pngChunk("tEXt", "Comment\0hello"), pngChunk("pHYs", QByteArray(9, 1))};
        tagged.after = {pngChunk("tEXt", QByteArray("Author\0me", 9))};
        add("text and ancillary chunks before and after the data", encodePng(tagged));
        PngFixture whole = fixture(300, 40, 8, 2, random);
        // Far more than the compressed size of 36000 bytes of samples, so the stream is never
        // split.
        whole.idatBytes = 1 << 30;
        add("the data in one IDAT", encodePng(whole));
        // Even the two-byte zlib header and the check value at the end are now spread over several
        // chunks.
        whole.idatBytes = 1;
        add("the data in IDATs of one byte", encodePng(whole));
        // Wide enough for strips of columns on several threads, each filter across them.
        for (const int threads : {2, 3, 8}) {
            for (const auto &[type, depth] : {std::pair{2, 8}, std::pair{6, 8}, std::pair{6, 16},
                                              std::pair{0, 8}, std::pair{4, 16}}) {
                // 2501 is divisible by none of 2, 3 and 8, so a division into equal strips leaves
                // columns over.
                PngFixture wide = fixture(2501, 23, depth, type, random, type == 0 ? 256 : 16);
                QTest::addRow("type %d, %d bits, on %d threads", type, depth, threads)
                    << encodePng(wide) << threads;
            }
        }
    }

    void readsEachVariantAsQtsReaderDoes() {
        QFETCH(QByteArray, png);
        QFETCH(int, threads);
        const QImage qts = todaysLoad(png);
        // Needed before the comparison, which would take two failed loads for equal.
        QVERIFY(!qts.isNull());
        for (const PngInflater inflater : Inflaters) {
            QString why;
            const QImage ours = oursShown(png, threads, &why, inflater);
            QVERIFY2(!ours.isNull(), qPrintable(why));
            const QString differs = difference(ours, qts);
            QVERIFY2(differs.isEmpty(), qPrintable(differs));
        }
    }

    void leavesTheRestToQtsReader_data() {
        QTest::addColumn<QByteArray>("png");
        QRandomGenerator random(seed());
        const PngFixture plain = fixture(20, 10, 8, 2, random);
        const QByteArray good = encodePng(plain);
        // Copies the plain fixture and changes only the chunks before the data, so a refusal comes
        // from those chunks.
        const auto with = [&](const QList<QByteArray> &before) {
            PngFixture f = plain;
            f.before = before;
            return encodePng(f);
        };
        QTest::newRow("a gamma of 1.0") << with({gama(100000)});
        QTest::newRow("primaries without a gamma") << with({pngChunk("cHRM", QByteArray(32, 1))});
        QTest::newRow("an sRGB chunk beside a gamma")
            << with({pngChunk("sRGB", QByteArray(1, '\0')), gama(45455)});
        QTest::newRow("an embedded profile")
            << with({pngChunk("iCCP", QByteArray("icc\0\0x\x9c\3\0\0\0\0\1", 14))});
        // PNG defines the rendering intents 0 to 3, so 9 is not one of them.
        QTest::newRow("an invalid sRGB chunk") << with({pngChunk("sRGB", QByteArray(1, 9))});
        // The red key is 256, one more than an 8-bit sample can hold.
        QTest::newRow("a colour key beyond 8 bits")
            << with({pngChunk("tRNS", QByteArray("\1\0\0\0\0\0", 6))});
        // The upper-case first letter of its type is what marks a chunk as critical.
        QTest::newRow("an unknown critical chunk") << with({pngChunk("ABCD", "x")});
        PngFixture grey16 = fixture(20, 10, 16, 0, random);
        grey16.before = {pngChunk("tRNS", QByteArray("\0\1", 2))};
        QTest::newRow("16 bits with a colour key") << encodePng(grey16);
        PngFixture low = fixture(20, 10, 4, 0, random);
        QTest::newRow("4-bit grey") << encodePng(low);
        // Only the flag in the header changes; the rows are not rearranged into the passes that it
        // announces.
        PngFixture interlaced = plain;
        interlaced.interlace = 1;
        QTest::newRow("interlaced, with rows as if not") << encodePng(interlaced);
        PngFixture window = plain;
        window.windowBits = 9;
        QTest::newRow("a zlib window of 512 bytes") << encodePng(window);
        PngFixture unknownFilter = plain;
        // PNG's filter types end at 4.
        unknownFilter.filters = {0, 5};
        QTest::newRow("a row filter of type 5") << encodePng(unknownFilter);
        QByteArray badCrc = good;
        // The type takes four bytes, so + 10 lands six bytes on from the start of the data, past
        // the zlib header. One flipped bit is enough to break the CRC.
        badCrc[badCrc.indexOf("IDAT") + 10] ^= 1;
        QTest::newRow("a damaged IDAT") << badCrc;
        // Ten rows of 61 bytes: the filter byte and 20 pixels of three bytes. The next rows cut or
        // repeat exactly one of them before compressing, so the zlib stream itself stays valid and
        // only its length is wrong.
        const QByteArray rows = filteredRows(plain);
        const auto stream = [](const QByteArray &data) {
            QByteArray out(int(compressBound(uLong(data.size()))), '\0');
            uLongf size = uLongf(out.size());
            compress(reinterpret_cast<Bytef *>(out.data()), &size,
                     reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()));
            out.resize(qsizetype(size));
            return out;
        };
        QTest::newRow("a row too few") << encodePngStream(plain, stream(rows.chopped(61)));
        QTest::newRow("a row too many") << encodePngStream(plain, stream(rows + rows.left(61)));
        QTest::newRow("bytes after the zlib stream")
            << encodePngStream(plain, stream(rows) + QByteArray(4, '\0'));
        QByteArray adler = stream(rows);
        // A zlib stream ends in the Adler-32 of its data. Flipping a bit of its last byte leaves
        // the compressed data whole, so only a reader that compares the sum notices.
        adler[adler.size() - 1] = char(adler.back() ^ 1);
        QTest::newRow("a wrong zlib check value") << encodePngStream(plain, adler);
        // IEND has no data: length, type and CRC make 12 bytes.
        QTest::newRow("no IEND") << good.chopped(12);
        QTest::newRow("cut in the image data") << good.left(good.indexOf("IDAT") + 30);
        QTest::newRow("nothing but the signature") << good.left(8);
    }

    void leavesTheRestToQtsReader() {
        QFETCH(QByteArray, png);
        // PngHandler has to refuse the file whichever inflater it runs. Otherwise the comparison
        // below could pass without Qt's reader having been reached.
        for (const PngInflater inflater : Inflaters)
            QVERIFY(oursShown(png, 1, nullptr, inflater).isNull());
        QVERIFY(dir_.isValid());
        const QString path = dir_.filePath(QStringLiteral("variant.png"));
        QVERIFY(writeBytes(path, png));
        const QString differs = difference(registryLoad(path), todaysLoad(png));
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
    }

    // Qt's reader leaves the keyed pixels of a 16-bit file with a colour key unwritten: the
    // registry shows them transparent, whatever an earlier picture left in the memory.
    void pixelsQtsReaderLeavesAreTransparent() {
        const QString path = QStringLiteral(CORPUS_DIR "/valid/png/ftbgn2c16.png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QImage marked[2];
        // Decodes the file once over zeros and once over ones. A pixel the reader writes comes out
        // the same both times, so those that differ are the ones it left alone.
        for (int i = 0; i < 2; ++i) {
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer, "png");
            // Size and format must be what the reader wants, or it would put a picture of its own
            // in place of the filled one.
            marked[i] = QImage(reader.size(), DecodeBudget::declaredFormat(reader));
            marked[i].fill(i == 0 ? 0 : ~0u);
            QVERIFY(reader.read(&marked[i]));
        }
        QList<QPoint> unwritten;
        for (int y = 0; y < marked[0].height(); ++y)
            for (int x = 0; x < marked[0].width(); ++x)
                if (marked[0].pixel(x, y) != marked[1].pixel(x, y))
                    unwritten.append({x, y});
        // An empty list would let the loops below pass without checking a pixel.
        QVERIFY2(!unwritten.isEmpty(), "Qt's reader now writes every pixel of this file");
        // Whether the allocator hands the freed block to the next picture is up to it, so there
        // are several attempts. The inner scope ends before the load because the dirty picture
        // must be freed by then.
        for (int round = 0; round < 4; ++round) {
            {
                // Memory of the picture's size, left dirty for the next allocation to take.
                QImage earlier(marked[0].size(), marked[0].format());
                earlier.fill(~0u);
            }
            const QImage shown = registryLoad(path);
            QVERIFY(!shown.isNull());
            for (const QPoint &at : unwritten)
                QVERIFY2(qAlpha(shown.pixel(at)) == 0,
                         qPrintable(QStringLiteral("pixel %1,%2: %3")
                                        .arg(at.x())
                                        .arg(at.y())
                                        .arg(shown.pixel(at), 8, 16)));
        }
    }

    // Every PNG of the corpus and of the fuzzer's seeds: the registry's load, with our reader
    // first, gives what it gave before, and our reader takes those it is meant for.
    void loadsTheCorpusAsBefore() {
        QStringList files;
        for (const QString &root :
             {QStringLiteral(CORPUS_DIR), QStringLiteral(FUZZ_SEEDS_DIR "/png")}) {
            QDirIterator it(root, {QStringLiteral("*.png")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                files.append(it.next());
        }
        // A wrong directory would give an empty list, and the loop would pass having compared
        // nothing.
        QVERIFY(files.size() > 40);
        // Counts the files PngHandler takes. The comparison cannot show this: if it refused
        // everything, the registry would fall back on Qt's reader and still agree.
        int ours = 0;
        for (const QString &path : files) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            const QImage before = todaysLoad(bytes);
            const QString differs = difference(registryLoad(path), before);
            QVERIFY2(differs.isEmpty(), qPrintable(path + QStringLiteral(": ") + differs));
            ours += oursShown(bytes, 2).isNull() ? 0 : 1;
        }
        qInfo("our reader took %d of %lld files", ours, qlonglong(files.size()));
        // The seeds, and the corpus's files without colour chunks that would change the pixels.
        QVERIFY(ours >= 16);
    }
};

QTEST_GUILESS_MAIN(tst_PngReader)
#include "tst_pngreader.moc"
