#include "boundedload.h"
#include "corpusheaders.h"
#include "corpusmanifest.h"

#include <QDir>
#include <QDirIterator>
#include <QHash>
#include <QImageReader>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;

namespace {
// Far beyond what any corpus file needs (the slowest takes well under a second), so that a
// loaded machine cannot fail the test, while a decoder that loops still does.
constexpr auto DecodeBound = 60s;

enum class Outcome { Decodes, Fails, Either };

// What the manifest's expectation asks of our decode path. Every file under valid/ must
// decode, whatever the column concedes to other readers.
Outcome outcomeFor(const CorpusEntry &entry) {
    const QString &e = entry.expectation;
    if (entry.isValid())
        return Outcome::Decodes;
    if (e.startsWith(QLatin1String("must fail")) && !e.contains(QLatin1String("decode")) &&
        !e.contains(QLatin1String("partial")))
        return Outcome::Fails;
    if (e.startsWith(QLatin1String("decodes")) && !e.contains(QLatin1String(" or ")))
        return Outcome::Decodes;
    return Outcome::Either;
}

// Sizes of the JPEG 2000 files as opj_decompress 2.5.0 decodes them (the manifest records
// only that it did). Where every component is subsampled, opj_decompress writes the component
// grid; the picture is the image area of the reference grid, as the JP2 header box declares
// it: 00r0_gray_l (13 x 1 subsampling, written 6 x 13) and rgb-all-subsampled (2 x 2, written
// 80 x 60).
const QHash<QString, QSize> &openJpegSizes() {
    static const QHash<QString, QSize> sizes = {
        {QStringLiteral("00r0_gray_l.jp2"), {76, 13}},
        {QStringLiteral("00r1_graya_la.jp2"), {32, 32}},
        {QStringLiteral("16bit.cropped.jp2"), {64, 64}},
        {QStringLiteral("comment.jp2"), {1, 1}},
        {QStringLiteral("rgb_trns_ycbc.jp2"), {64, 64}},
        {QStringLiteral("test-card-lossless.jp2"), {640, 480}},
        {QStringLiteral("test-card-lossy-tiled.jp2"), {640, 480}},
        {QStringLiteral("zero_dpi.jp2"), {640, 480}},
        {QStringLiteral("rgb8-xml-resolution.jp2"), {256, 192}},
        {QStringLiteral("grey8-layers-precincts.jp2"), {256, 192}},
        {QStringLiteral("grey1.jp2"), {160, 120}},
        {QStringLiteral("grey4.jp2"), {160, 120}},
        {QStringLiteral("grey12.jp2"), {160, 120}},
        {QStringLiteral("grey16.jp2"), {160, 120}},
        {QStringLiteral("rgb5.jp2"), {160, 120}},
        {QStringLiteral("rgb10.jp2"), {160, 120}},
        {QStringLiteral("rgb16.jp2"), {160, 120}},
        {QStringLiteral("rgb565-bpcc.jp2"), {160, 120}},
        {QStringLiteral("grey12-signed.jp2"), {160, 120}},
        {QStringLiteral("rgb8-signed.jp2"), {160, 120}},
        {QStringLiteral("sycc420-cdef-layers.jp2"), {241, 181}},
        {QStringLiteral("sycc422-odd-origin.jp2"), {401, 151}},
        {QStringLiteral("sycc420-codestream.jp2"), {200, 150}},
        {QStringLiteral("rgb-all-subsampled.jp2"), {161, 121}},
        {QStringLiteral("palette256.jp2"), {192, 144}},
        {QStringLiteral("palette16-12bit-opacity.jp2"), {192, 144}},
        {QStringLiteral("tiles-partial-edges.jp2"), {300, 200}},
        {QStringLiteral("tiles-32x32-lossy.jp2"), {250, 170}},
        {QStringLiteral("progression-lrcp.jp2"), {180, 140}},
        {QStringLiteral("progression-rlcp.jp2"), {180, 140}},
        {QStringLiteral("progression-rpcl.jp2"), {180, 140}},
        {QStringLiteral("progression-pcrl.jp2"), {180, 140}},
        {QStringLiteral("progression-cprl.jp2"), {180, 140}},
        {QStringLiteral("rgb8-icc-input-two-colr.jp2"), {200, 150}},
        {QStringLiteral("rgb16-icc-display.jp2"), {200, 150}},
        {QStringLiteral("grey8-icc-xml-after.jp2"), {200, 150}},
        {QStringLiteral("grey-alpha.jp2"), {128, 96}},
        {QStringLiteral("rgba-premultiplied.jp2"), {128, 96}},
        {QStringLiteral("bgra-reordered.jp2"), {128, 96}},
        {QStringLiteral("five-components.jp2"), {128, 96}},
        {QStringLiteral("cmyk.jp2"), {128, 96}},
        {QStringLiteral("large-lossy-tiled.jp2"), {2400, 1600}},
        {QStringLiteral("invalid_header_length.jp2"), {640, 480}},
    };
    return sizes;
}

// The right size: Qt's where Qt decoded the file, opj_decompress's for JPEG 2000, otherwise
// the file's own header.
QSize expectedSize(const CorpusEntry &entry, const QString &file) {
    const QSize qt = entry.qtDecodedSize();
    if (qt.isValid())
        return qt;
    const QString suffix = QFileInfo(file).suffix();
    if (suffix == QLatin1String("jp2"))
        return openJpegSizes().value(QFileInfo(file).fileName());
    if (suffix == QLatin1String("bmp"))
        return declaredBmpSize(file);
    if (suffix == QLatin1String("tga"))
        return declaredTgaSize(file);
    if (suffix == QLatin1String("tif"))
        return declaredTiffSize(file);
    if (QFileInfo(file).fileName() == QLatin1String("pillow3.icns"))
        return {128, 128}; // its first element, "ic07", is a 128 x 128 JPEG 2000 stream
    return QSize();
}

enum class Alpha { Required, Forbidden, Optional };

// Files with alpha that Qt cannot read or reads without it: TGA attribute bits, BMP alpha
// masks, JPEG 2000 opacity channels, and BMP run-length deltas, which leave pixels undefined
// (shown transparent).
const QSet<QString> &declaredAlpha() {
    static const QSet<QString> names = {
        QStringLiteral("200x32_la_bl_raw.tga"),
        QStringLiteral("200x32_rgba_bl_rle.tga"),
        QStringLiteral("200x32_rgba_tl_rle.tga"),
        QStringLiteral("rgba32abf.bmp"),
        QStringLiteral("rgba32h56.bmp"),
        QStringLiteral("00r1_graya_la.jp2"),
        QStringLiteral("rgb_trns_ycbc.jp2"),
        QStringLiteral("pal4rletrns.bmp"),
        QStringLiteral("pal8rletrns.bmp"),
        QStringLiteral("grey-alpha.jp2"),
        QStringLiteral("palette16-12bit-opacity.jp2"),
        QStringLiteral("five-components.jp2"),
        QStringLiteral("rgba-premultiplied.jp2"),
        QStringLiteral("bgra-reordered.jp2"),
    };
    return names;
}

// Files that Qt's reader decodes to the wrong picture: 11-11-10 bit fields come out black,
// and an alpha mask over a channel that holds only zeros comes out fully transparent.
const QSet<QString> &misreadByQt() {
    static const QSet<QString> names = {QStringLiteral("rgb32-111110.bmp"),
                                        QStringLiteral("rgb32bf-abgr.bmp")};
    return names;
}

bool hasTranslucentPixel(const QImage &image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return true;
    }
    return false;
}

// A damaged file may decode to anything that is not harmful. Where Qt reads the file, its
// picture tells: translucent pixels call for alpha, no alpha
// channel forbids one, an opaque alpha channel leaves it open (Qt's TGA reader always gives
// one). Otherwise the header tells.
Alpha expectedAlpha(const CorpusEntry &entry, const QString &file) {
    const QString name = QFileInfo(file).fileName();
    if (!entry.isValid())
        return Alpha::Optional;
    if (misreadByQt().contains(name))
        return Alpha::Forbidden;
    if (declaredAlpha().contains(name))
        return Alpha::Required;
    if (!entry.qtDecodedSize().isValid())
        return Alpha::Forbidden;
    QImageReader reader(file);
    reader.setAutoTransform(false);
    const QImage reference = reader.read();
    if (!reference.hasAlphaChannel())
        return Alpha::Forbidden;
    return hasTranslucentPixel(reference) ? Alpha::Required : Alpha::Optional;
}

// Files whose picture really is one colour at 8 bits per channel (checked by eye and by their
// samples: 12in16bit.tif holds values up to 30 of 65535, uint16_1_4660.tif only 4660).
const QSet<QString> &uniformPictures() {
    static const QSet<QString> names = {
        QStringLiteral("pal1p1.bmp"),
        QStringLiteral("test_extents.gif"),
        QStringLiteral("decompression_bomb_extents.gif"),
        QStringLiteral("test_extents_transparency.gif"),
        QStringLiteral("truncated_exif_dpi.jpg"),
        QStringLiteral("icc-after-SOF.jpg"),
        QStringLiteral("orientation_rectangle.jpg"),
        QStringLiteral("apng_mode_16bit.png"),
        QStringLiteral("apng_num_plays.png"),
        QStringLiteral("12in16bit.tif"),
        QStringLiteral("child_ifd.tif"),
        QStringLiteral("uint16_1_4660.tif"),
        QStringLiteral("00r0_gray_l.jp2"), // opj_decompress gives a single grey too
    };
    return names;
}

bool hasTwoColours(const QImage &image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] != first)
                return true;
    }
    return false;
}

QString corpusFolder() {
    return QStringLiteral(CORPUS_DIR);
}

// The licences under which a distribution may ship and change a file: the licence column
// begins with one of these names and then, in parentheses, points to the licence's text.
const QStringList &allowedLicences() {
    static const QStringList names = {
        QStringLiteral("Public domain"),
        QStringLiteral("CC0-1.0"),
        QStringLiteral("MIT-CMU/HPND"),
        QStringLiteral("PngSuite: free to use/copy/modify/distribute for any purpose"),
        // The files the project made itself (tests/data/make-corpus).
        QStringLiteral("MIT"),
    };
    return names;
}

// The file that holds the text a licence column points to, or an empty string.
QString licenceText(const QString &licence) {
    static const QRegularExpression inCorpus(QStringLiteral("LICENSES/[^ ;)]+"));
    const QRegularExpressionMatch match = inCorpus.match(licence);
    if (match.hasMatch())
        return corpusFolder() + u'/' + match.captured();
    if (licence.contains(QLatin1String("see LICENSE at the top of the repository")))
        return corpusFolder() + QStringLiteral("/../../../LICENSE");
    return QString();
}
} // namespace

class tst_Corpus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        TBitmapCodecManager::Initialize();
        // The corpus is part of the sources: a checkout without it is broken.
        QVERIFY2(!readCorpusManifest(corpusFolder()).isEmpty(),
                 "no corpus manifest at " CORPUS_DIR "/MANIFEST.tsv");
    }

    // A file added to the corpus without a manifest row would go unchecked.
    void manifestListsEveryFile() {
        QSet<QString> listed;
        for (const CorpusEntry &entry : readCorpusManifest(corpusFolder()))
            listed.insert(entry.path);
        QStringList unlisted;
        const QDir root(corpusFolder());
        for (const char *kind : {"valid", "broken"}) {
            QDirIterator it(root.filePath(QLatin1String(kind)), QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString relative = root.relativeFilePath(it.next());
                if (!listed.remove(relative))
                    unlisted.append(relative);
            }
        }
        QVERIFY2(unlisted.isEmpty(), qPrintable(unlisted.join(u' ')));
        QVERIFY2(listed.isEmpty(), qPrintable(QStringList(listed.values()).join(u' ')));
    }

    // A file whose licence does not let a distribution ship and change it would be removed
    // from a distribution's source, and the stripped source would fail this very test.
    void everyFileCarriesAnAllowedLicence() {
        QStringList refused;
        QSet<QString> texts;
        for (const CorpusEntry &entry : readCorpusManifest(corpusFolder())) {
            const bool allowed = std::any_of(
                allowedLicences().cbegin(), allowedLicences().cend(), [&](const QString &name) {
                    return entry.licence.startsWith(name + QStringLiteral(" ("));
                });
            const QString text = licenceText(entry.licence);
            if (!allowed || text.isEmpty() || !QFileInfo::exists(text))
                refused.append(entry.path + QStringLiteral(": ") + entry.licence);
            texts.insert(QFileInfo(text).canonicalFilePath());
        }
        QVERIFY2(refused.isEmpty(), qPrintable(refused.join(u'\n')));
        // Every licence kept beside the files is one that some file needs.
        const QDir licences(corpusFolder() + QStringLiteral("/LICENSES"));
        for (const QFileInfo &file : licences.entryInfoList(QDir::Files))
            QVERIFY2(texts.contains(file.canonicalFilePath()), qPrintable(file.fileName()));
    }

    void everyFileMeetsItsExpectation_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("alpha");
        for (const CorpusEntry &entry : readCorpusManifest(corpusFolder())) {
            const QString file = corpusFolder() + u'/' + entry.path;
            const Outcome outcome = outcomeFor(entry);
            QTest::newRow(qPrintable(entry.path))
                << file << int(outcome) << expectedSize(entry, file)
                << int(outcome == Outcome::Fails ? Alpha::Optional : expectedAlpha(entry, file));
        }
    }

    void everyFileMeetsItsExpectation() {
        QFETCH(QString, file);
        QFETCH(int, outcome);
        QFETCH(QSize, size);
        QFETCH(int, alpha);

        const LoadOutcome result = loadWithin(file, DecodeBound);
        QVERIFY2(result.unexpectedError.isEmpty(), qPrintable(result.unexpectedError));
        if (Outcome(outcome) == Outcome::Fails) {
            QVERIFY2(!result.decoded, "a file that must be refused decoded");
            return;
        }
        if (!result.decoded) {
            QVERIFY2(Outcome(outcome) == Outcome::Either, "the file did not decode");
            return;
        }

        const QImage &image = result.image;
        QVERIFY(!image.isNull());
        if (size.isValid())
            QCOMPARE(image.size(), size);
        else
            QVERIFY(Outcome(outcome) == Outcome::Either);
        QVERIFY(image.format() == QImage::Format_RGB32 ||
                image.format() == QImage::Format_ARGB32_Premultiplied);
        if (Outcome(outcome) == Outcome::Decodes &&
            !uniformPictures().contains(QFileInfo(file).fileName()) &&
            image.width() * image.height() > 1)
            QVERIFY2(hasTwoColours(image), "the picture came out as one colour");
        switch (Alpha(alpha)) {
        case Alpha::Required:
            QVERIFY2(image.hasAlphaChannel() && hasTranslucentPixel(image),
                     "the picture lost its transparency");
            break;
        case Alpha::Forbidden:
            QVERIFY2(!image.hasAlphaChannel(), "an opaque picture came out with alpha");
            break;
        case Alpha::Optional:
            break;
        }
    }
};

QTEST_GUILESS_MAIN(tst_Corpus)
#include "tst_corpus.moc"
