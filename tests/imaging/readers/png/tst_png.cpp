/*
 * Splices gAMA, cHRM, sRGB and iCCP chunks into a small solid PNG, loads it through
 * TBitmapCodecManager::LoadFromFile and compares one pixel. A row of the data table holds the
 * chunks and the colour expected: the stored one where the file counts as sRGB, otherwise what
 * Qt's own colour conversion makes of the same curve and primaries. The conversion is computed in
 * convertedFrom without any PNG, so the expected value does not depend on the reader under test.
 */
#include "codecs.h"
#include "endianbytes.h"
#include "filebytes.h"
#include "pngfixture.h"

#include <QBuffer>
#include <QColorSpace>
#include <QTemporaryDir>
#include <QTest>

#include <zlib.h>

namespace {
// Green and blue are dark and red is bright: a plain power curve and the sRGB curve part in the
// shadows, so this colour tells them apart.
const QRgb Stored = qRgb(250, 20, 30);

// The chunk holds gamma times 100000 as a whole number. Both 1 / 2.2 and 0.45455 round to 45455.
QByteArray gama(double gamma) {
    return pngChunk("gAMA", bigEndian32(quint32(qRound(gamma * 100000))));
}

// White, red, green, blue chromaticities, x then y, as cHRM stores them.
QByteArray chrm(const std::array<double, 8> &xy) {
    QByteArray data;
    for (double value : xy)
        data += bigEndian32(quint32(qRound(value * 100000)));
    return pngChunk("cHRM", data);
}

const std::array<double, 8> SrgbPrimaries = {0.3127, 0.329, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
// Adobe RGB (1998): the same white and blue, a greener green.
const std::array<double, 8> AdobePrimaries = {0.3127, 0.329, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06};

QByteArray iccp(const QByteArray &profile) {
    // compressBound is the worst case, so compress has room. It takes the capacity in size and
    // leaves the compressed length there for the resize.
    QByteArray compressed(int(compressBound(uLong(profile.size()))), '\0');
    uLongf size = uLongf(compressed.size());
    compress(reinterpret_cast<Bytef *>(compressed.data()), &size,
             reinterpret_cast<const Bytef *>(profile.constData()), uLong(profile.size()));
    compressed.resize(qsizetype(size));
    // Ten characters of name, the zero that ends it and a zero for the compression method. The
    // length 12 is explicit because a plain C string would stop at the first zero.
    return pngChunk("iCCP", QByteArray("wide gamut\0\0", 12) + compressed);
}

// A solid 4 x 4 picture of the stored colour, with the given chunks right after IHDR.
QByteArray pngWith(const QList<QByteArray> &chunks) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Stored);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QByteArray png = buffer.data();
    // Signature 8, length and type 8, IHDR data 13, CRC 4: the next chunk starts at byte 33.
    constexpr int AfterIhdr = 8 + 8 + 13 + 4;
    // Each insertion at the same offset pushes the earlier ones back, so going from last to first
    // leaves the chunks in list order.
    for (qsizetype i = chunks.size() - 1; i >= 0; --i)
        png.insert(AfterIhdr, chunks.at(i));
    return png;
}

// What Qt makes of the stored colour in the given colour space, converted to sRGB.
QRgb convertedFrom(const QColorSpace &space) {
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(Stored);
    image.setColorSpace(space);
    image.convertToColorSpace(QColorSpace::SRgb);
    return image.pixel(0, 0);
}

// QColorSpace takes the decoding exponent while gAMA holds the encoding one, hence the reciprocal:
// 0.45455 becomes about 2.2.
QColorSpace powerCurve(double gamma, const std::array<double, 8> &xy) {
    return QColorSpace(QPointF(xy[0], xy[1]), QPointF(xy[2], xy[3]), QPointF(xy[4], xy[5]),
                       QPointF(xy[6], xy[7]), QColorSpace::TransferFunction::Gamma,
                       float(1 / gamma));
}
} // namespace

Q_DECLARE_METATYPE(QList<QByteArray>)

class tst_Png : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    // The other rows rest on this: a colour chunk written by Qt itself would mix with the inserted
    // ones.
    void theBasePictureHasNoColourChunks() {
        const QByteArray png = pngWith({});
        for (const char *type : {"gAMA", "cHRM", "sRGB", "iCCP"})
            QVERIFY2(!png.contains(type), type);
    }

    void colourChunksDecodeTo_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QRgb>("shown");
        QTest::newRow("no colour chunks: as stored") << QList<QByteArray>{} << Stored;
        QTest::newRow("an sRGB chunk: as stored")
            << QList<QByteArray>{pngChunk("sRGB", QByteArray(1, '\0')), gama(1 / 2.2)} << Stored;
        QTest::newRow("gAMA 1/2.2 alone is sRGB: as stored")
            << QList<QByteArray>{gama(0.45455)} << Stored;
        QTest::newRow("gAMA 1/2.2 with the sRGB primaries is sRGB: as stored")
            << QList<QByteArray>{gama(0.45455), chrm(SrgbPrimaries)} << Stored;
        QTest::newRow("cHRM before gAMA: as stored")
            << QList<QByteArray>{chrm(SrgbPrimaries), gama(0.45455)} << Stored;
        QTest::newRow("gAMA 0.47, within libpng's sRGB tolerance: as stored")
            << QList<QByteArray>{gama(0.47)} << Stored;
        // 0.47 lies about 3.4% above 0.45455 and 0.43 about 5.4% below it, one on each side of the
        // tolerance.
        QTest::newRow("gAMA 0.43, outside the tolerance: converted")
            << QList<QByteArray>{gama(0.43)} << convertedFrom(powerCurve(0.43, SrgbPrimaries));
        QTest::newRow("gAMA 1.0: converted from linear")
            << QList<QByteArray>{gama(1.0)} << convertedFrom(powerCurve(1.0, SrgbPrimaries));
        QTest::newRow("gAMA 1/2.2 with other primaries: converted")
            << QList<QByteArray>{gama(0.45455), chrm(AdobePrimaries)}
            << convertedFrom(powerCurve(0.45455, AdobePrimaries));
        QTest::newRow("an iCCP wide-gamut profile with gAMA 1/2.2: converted by the profile")
            << QList<QByteArray>{iccp(QColorSpace(QColorSpace::AdobeRgb).iccProfile()),
                                 gama(0.45455)}
            << convertedFrom(QColorSpace(QColorSpace::AdobeRgb));
        // The last byte of a chunk belongs to its CRC, so replacing it leaves length, type and
        // chromaticities whole.
        QTest::newRow("a cHRM with a wrong CRC, which Qt's reader still takes: converted")
            << QList<QByteArray>{gama(0.45455), QByteArray(chrm(AdobePrimaries)).chopped(1) + 'x'}
            << convertedFrom(powerCurve(0.45455, AdobePrimaries));
    }
    void colourChunksDecodeTo() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QRgb, shown);
        const QString path = dir_.filePath(QStringLiteral("picture.png"));
        QVERIFY(writeBytes(path, pngWith(chunks)));
        const QImage image = TBitmapCodecManager::LoadFromFile(path);
        QCOMPARE(image.size(), QSize(4, 4));
        // The picture is solid, so one pixel stands for it. QColor drops the alpha of a QRgb.
        QCOMPARE(QColor(image.pixel(1, 1)), QColor(shown));
    }

    // Green falls from 20 to 12 and blue from 30 to 24 while red stays at 250.
    void theDarkenedShadowsOfThePowerCurveAreGone() {
        // What Qt's power curve made of an ordinary PNG: the difference this is about.
        QCOMPARE(QColor(convertedFrom(powerCurve(0.45455, SrgbPrimaries))),
                 QColor(qRgb(250, 12, 24)));
    }
};

QTEST_GUILESS_MAIN(tst_Png)
#include "tst_png.moc"
