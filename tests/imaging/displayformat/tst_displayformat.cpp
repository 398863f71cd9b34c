/*
 * Checks prepareForDisplay against Qt's own whole-picture conversions, which serve as the
 * reference. A seeded noise picture is made in a chosen format, qtsDisplayForm and
 * prepareForDisplay each convert it, and the two results must agree in pixels, format, colour
 * space and resolution, with the text kept. A second test checks that 32-bit pictures stay in the
 * same pixel memory while they are converted.
 */
#include "displayformat.h"

#include <QColor>
#include <QColorSpace>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>

namespace {
// Noise in every bit of every pixel, so that any pixel converted differently shows.
QImage noise(const QSize &size, QImage::Format format, quint32 seed) {
    QImage image(size, format);
    QRandomGenerator random(seed);
    if (format == QImage::Format_RGBA32FPx4) {
        // Floats from every bit pattern would be NaNs and infinities; these are colours.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y,
                                    QColor::fromRgbF(float(random.generateDouble()),
                                                     float(random.generateDouble()),
                                                     float(random.generateDouble()),
                                                     float(random.generateDouble())));
    } else {
        for (int y = 0; y < image.height(); ++y) {
            uchar *line = image.scanLine(y);
            // Filling whole rows by bytes works for each remaining format whatever its depth, and
            // puts noise into row padding too, so a conversion that took padding for pixels would
            // show.
            for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
                line[i] = uchar(random.bounded(256));
        }
    }
    if (format == QImage::Format_Indexed8) {
        QList<QRgb> table;
        // qRgba keeps the low eight bits of each channel, so i * 7 wraps: entry 40 gets blue 280 -
        // 256 = 24. Every third entry is half transparent, which makes hasAlphaChannel() true and
        // leads to the premultiplied format.
        for (int i = 0; i < 256; ++i)
            table.append(qRgba(i, 255 - i, i * 7, i % 3 == 0 ? 128 : 255));
        image.setColorTable(table);
    } else if (format == QImage::Format_Mono) {
        // Both entries are opaque, so the display form of this picture is RGB32.
        image.setColorTable({qRgb(10, 20, 30), qRgb(240, 230, 220)});
    }
    // Premultiplied pixels never have colour above their alpha.
    if (format == QImage::Format_ARGB32_Premultiplied) {
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // Alpha is the ceiling for the other channels: with alpha 100, a red of 180
                // becomes 100 and a green of 40 stays.
                const int a = qAlpha(line[x]);
                line[x] = qRgba(qMin(qRed(line[x]), a), qMin(qGreen(line[x]), a),
                                qMin(qBlue(line[x]), a), a);
            }
        }
    }
    // The two resolutions differ, so that swapped axes would show.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(2835);
    image.setText(QStringLiteral("Comment"), QStringLiteral("kept"));
    return image;
}

// What the display form was made with before it was banded: Qt's conversions on the whole
// picture.
QImage qtsDisplayForm(QImage image) {
    // The pixel format is changed before the colours. Each step rounds, so the order is part of
    // the result that has to be matched exactly.
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                            : QImage::Format_RGB32);
    const QColorSpace space = image.colorSpace();
    // A picture with no valid colour space keeps its colour values and gets no space assigned; one
    // already in sRGB needs no second conversion.
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    return image;
}
} // namespace

class tst_DisplayFormat : public QObject {
    Q_OBJECT

private slots:
    void theDisplayFormIsQtsPixelForPixel_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("adobeRgb");
        const struct {
            const char *name;
            QImage::Format format;
        } formats[] = {
            {"grey", QImage::Format_Grayscale8},
            {"16-bit grey", QImage::Format_Grayscale16},
            {"a palette with half-transparent entries", QImage::Format_Indexed8},
            {"one bit a pixel", QImage::Format_Mono},
            {"24-bit RGB", QImage::Format_RGB888},
            {"straight ARGB32", QImage::Format_ARGB32},
            {"premultiplied ARGB32", QImage::Format_ARGB32_Premultiplied},
            {"RGB32", QImage::Format_RGB32},
            {"RGBA8888", QImage::Format_RGBA8888},
            {"16 bits a channel with alpha", QImage::Format_RGBA64},
            {"16 bits a channel opaque", QImage::Format_RGBX64},
            {"floats with alpha", QImage::Format_RGBA32FPx4},
        };
        for (const auto &f : formats) {
            // Many bands with a short last one, one band, and a picture wider than a band.
            QTest::addRow("%s, 701 x 457", f.name) << int(f.format) << QSize(701, 457) << false;
            QTest::addRow("%s, 701 x 457 in Adobe RGB", f.name)
                << int(f.format) << QSize(701, 457) << true;
            QTest::addRow("%s, 150 x 90", f.name) << int(f.format) << QSize(150, 90) << false;
            QTest::addRow("%s, 70000 x 3 in Adobe RGB", f.name)
                << int(f.format) << QSize(70000, 3) << true;
        }
    }

    void theDisplayFormIsQtsPixelForPixel() {
        QFETCH(int, format);
        QFETCH(QSize, size);
        QFETCH(bool, adobeRgb);
        // The seed depends on the format alone, so a failing row can be repeated: RGB32, whose
        // enum value is 4, gets 4 * 31 + 5 = 129.
        QImage picture = noise(size, QImage::Format(format), quint32(format) * 31 + 5);
        if (adobeRgb)
            picture.setColorSpace(QColorSpace::AdobeRgb);
        const QImage expected = qtsDisplayForm(picture);
        // shown shares its pixels with picture at this point, as QImage copies on write.
        QImage shown = picture;
        prepareForDisplay(shown);
        QCOMPARE(shown.format(), expected.format());
        // QImage's equality covers size, format and pixels but not colour space, resolution or
        // text, so these are compared one by one.
        QCOMPARE(shown.colorSpace(), expected.colorSpace());
        QCOMPARE(shown.dotsPerMeterX(), expected.dotsPerMeterX());
        QCOMPARE(shown.dotsPerMeterY(), expected.dotsPerMeterY());
        QCOMPARE(shown.text(QStringLiteral("Comment")), QStringLiteral("kept"));
        QCOMPARE(shown, expected);
    }

    // A picture of the display's formats is converted where it lies, not copied.
    void aThirtyTwoBitPictureIsConvertedInPlace_data() {
        QTest::addColumn<int>("format");
        QTest::newRow("straight ARGB32 to premultiplied") << int(QImage::Format_ARGB32);
        QTest::newRow("RGB32 from Adobe RGB to sRGB") << int(QImage::Format_RGB32);
    }

    void aThirtyTwoBitPictureIsConvertedInPlace() {
        QFETCH(int, format);
        QImage picture = noise(QSize(900, 700), QImage::Format(format), 3);
        picture.setColorSpace(QColorSpace::AdobeRgb);
        // copy() gives the reference pixels of its own. picture must be the sole owner of its
        // memory, since writing to a shared image makes it detach and move to a new address.
        const QImage expected = qtsDisplayForm(picture.copy());
        // constBits() gives the address without detaching, which bits() could do.
        const uchar *pixels = picture.constBits();
        prepareForDisplay(picture);
        // This compares addresses, so equal pixels in a new buffer would still fail.
        QCOMPARE(picture.constBits(), pixels);
        QCOMPARE(picture, expected);
    }
};

QTEST_GUILESS_MAIN(tst_DisplayFormat)
#include "tst_displayformat.moc"
