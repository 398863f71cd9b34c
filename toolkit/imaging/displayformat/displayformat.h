#pragma once

#include <QImage>

class QColorSpace;

// 8 bits per channel, premultiplied alpha where there is alpha, sRGB: the form every picture is
// shown in. Converted in place where the format allows, so that a large picture is not held
// twice, and on the usable cores (see below).
void prepareForDisplay(QImage &image);

// Qt splits a large picture's conversion into parts for its thread pool and waits for them all;
// where the pool cannot start a thread, that part is lost and the wait never ends. These do what
// QImage's own conversions do, pixel for pixel, in bands small enough that Qt keeps each on the
// calling thread, the bands spread over the usable cores by threads of our own.

// As QImage::convertToFormat, metadata included.
QImage convertedInBands(const QImage &image, QImage::Format format);
// As QImage::convertTo: in place when both formats have the same depth.
void convertInBands(QImage &image, QImage::Format format);
// As QImage::convertToColorSpace, in place.
void convertToColorSpaceInBands(QImage &image, const QColorSpace &space);
