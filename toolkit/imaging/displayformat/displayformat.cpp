/*
 * Brings pictures into display form by cutting them into bands of whole rows that are converted
 * independently. prepareForDisplay settles the pixel format first, because the colour space step
 * can work in place only on the 32-bit formats this yields. Each band writes only its own rows,
 * and the pixel pointer is taken before the bands start, so a shared picture is copied once, on
 * the calling thread. The band functions capture locals by reference, so runInParallel must finish
 * them all before it returns.
 */
#include "displayformat.h"

#include "parallelwork.h"
#include "usablecores.h"

#include <QColorSpace>
#include <QColorTransform>

#include <algorithm>
#include <cstring>

namespace {
// Qt converts a picture of fewer than twice this many pixels on the calling thread.
constexpr qsizetype MostPixelsPerBand = 1 << 16;
// Below this a thread of our own costs more than it saves.
constexpr qsizetype LeastPixelsForThreads = 1 << 20;

struct Bands {
    int rows;
    int count;
};

Bands bandsOf(const QImage &image) {
    // A picture of 4000 x 3000 gets 16 rows per band and 188 bands, the last with 8 rows. A line
    // wider than the pixel limit still makes a band of one row.
    const int rows = int(std::max<qsizetype>(1, MostPixelsPerBand / std::max(1, image.width())));
    return {rows, (image.height() + rows - 1) / rows};
}

int threadsFor(const QImage &image) {
    // Widened before multiplying, as the product could overflow an int. 1000 x 1000 pixels stay on
    // one thread.
    return qsizetype(image.width()) * image.height() < LeastPixelsForThreads ? 1 : usableCores();
}

// Rows [first, first + rows) of the picture as an image of their own on the same pixels.
QImage bandOf(const QImage &image, const uchar *bits, int first, int rows) {
    // Through a const pointer QImage treats the pixels as read-only: changing the band copies its
    // rows and leaves the picture alone.
    QImage band(bits + qsizetype(first) * image.bytesPerLine(), image.width(), rows,
                image.bytesPerLine(), image.format());
    // Indexed pixels mean nothing without their colour table, so the band needs it to convert.
    if (!image.colorTable().isEmpty())
        band.setColorTable(image.colorTable());
    band.setColorSpace(image.colorSpace());
    return band;
}

// The same on pixels to change in place: nothing is set on it that would make Qt copy them.
QImage mutableBandOf(const QImage &image, uchar *bits, int first, int rows) {
    return QImage(bits + qsizetype(first) * image.bytesPerLine(), image.width(), rows,
                  image.bytesPerLine(), image.format());
}

void copyRows(const QImage &from, uchar *to, qsizetype toBytesPerLine, int firstRow) {
    // The two images may pad their lines differently; the shorter length keeps the copy within
    // both rows.
    const qsizetype bytes = std::min(from.bytesPerLine(), toBytesPerLine);
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(to + qsizetype(firstRow + y) * toBytesPerLine, from.constScanLine(y),
                    size_t(bytes));
}

// Needed because the bands deliver only pixels to the new picture, which starts without the
// source's resolution, texts or colour space.
void copyMetadata(const QImage &from, QImage &to) {
    to.setDotsPerMeterX(from.dotsPerMeterX());
    to.setDotsPerMeterY(from.dotsPerMeterY());
    to.setOffset(from.offset());
    to.setDevicePixelRatio(from.devicePixelRatio());
    for (const QString &key : from.textKeys())
        to.setText(key, from.text(key));
    to.setColorSpace(from.colorSpace());
}

bool sameDepth(QImage::Format a, QImage::Format b) {
    return QImage::toPixelFormat(a).bitsPerPixel() == QImage::toPixelFormat(b).bitsPerPixel();
}
} // namespace

QImage convertedInBands(const QImage &image, QImage::Format format) {
    if (image.isNull() || image.format() == format)
        return image;
    const qsizetype pixels = qsizetype(image.width()) * image.height();
    // Small enough for Qt to convert whole on the calling thread; 256 x 256 is just within.
    if (pixels <= MostPixelsPerBand)
        return image.convertToFormat(format);
    QImage converted(image.size(), format);
    if (converted.isNull())
        return converted;
    copyMetadata(image, converted);
    const Bands bands = bandsOf(image);
    const uchar *from = image.constBits();
    uchar *to = converted.bits();
    const qsizetype toBytesPerLine = converted.bytesPerLine();
    runInParallel(bands.count, threadsFor(image), [&](int band) {
        const int first = band * bands.rows;
        const int rows = std::min(bands.rows, image.height() - first);
        copyRows(bandOf(image, from, first, rows).convertToFormat(format), to, toBytesPerLine,
                 first);
    });
    return converted;
}

void convertInBands(QImage &image, QImage::Format format) {
    if (image.isNull() || image.format() == format)
        return;
    // In place, each converted row must fit where it came from: going from 24 to 32 bits a pixel
    // needs a third more room, so that takes a new picture.
    if (!sameDepth(image.format(), format) ||
        qsizetype(image.width()) * image.height() <= MostPixelsPerBand ||
        !image.colorTable().isEmpty()) {
        image = convertedInBands(image, format);
        return;
    }
    const Bands bands = bandsOf(image);
    // Detaches the picture from any other that shares its pixels; null when that copy cannot be
    // allocated.
    uchar *bits = image.bits();
    if (!bits)
        return;
    const qsizetype bytesPerLine = image.bytesPerLine();
    runInParallel(bands.count, threadsFor(image), [&](int band) {
        const int first = band * bands.rows;
        const int rows = std::min(bands.rows, image.height() - first);
        // Each band is converted into a temporary and copied back, so the extra memory is about
        // one band per running thread instead of a second picture.
        copyRows(bandOf(image, bits, first, rows).convertToFormat(format), bits, bytesPerLine,
                 first);
    });
    // Only relabels the pixels. It has to wait for all bands, since each reads the old format from
    // the image.
    image.reinterpretAsFormat(format);
}

void convertToColorSpaceInBands(QImage &image, const QColorSpace &space) {
    const QColorSpace current = image.colorSpace();
    // Without a valid current space there is nothing to convert from, so the picture stays as it
    // is.
    if (image.isNull() || !current.isValid() || !space.isValid() || current == space)
        return;
    const QImage::Format format = image.format();
    // Qt transforms only these in place, on the picture's own pixels; the rest it converts.
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied) ||
        qsizetype(image.width()) * image.height() <= MostPixelsPerBand) {
        image.convertToColorSpace(space);
        return;
    }
    const QColorTransform transform = current.transformationToColorSpace(space);
    const Bands bands = bandsOf(image);
    uchar *bits = image.bits();
    if (!bits)
        return;
    runInParallel(bands.count, threadsFor(image), [&](int band) {
        const int first = band * bands.rows;
        QImage rows =
            mutableBandOf(image, bits, first, std::min(bands.rows, image.height() - first));
        // The band wraps the picture's own pixels, so this changes them directly and nothing is
        // copied back.
        rows.applyColorTransform(transform);
    });
    // The bands carry no colour space, so the picture is tagged here once. With the old tag left
    // on, a second call would transform the pixels again.
    image.setColorSpace(space);
}

void prepareForDisplay(QImage &image) {
    if (image.hasAlphaChannel())
        convertInBands(image, QImage::Format_ARGB32_Premultiplied);
    else
        convertInBands(image, QImage::Format_RGB32);
    // Read after the format conversion, which keeps the colour space. A picture without one is
    // shown with its values unchanged.
    const QColorSpace space = image.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        convertToColorSpaceInBands(image, QColorSpace::SRgb);
}
