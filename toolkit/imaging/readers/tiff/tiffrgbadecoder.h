#pragma once

#include "tifflayout.h"

#include <QImage>

#include <optional>

// libtiff's general RGBA reader: YCbCr, CMYK (8-bit), CIE L*a*b*, JPEG, fax and the ordinary
// 1/2/4/8/16-bit integer layouts.

// Whether the RGBA reader takes the current directory. Files with a declared alpha channel are
// left to the sample decoder, which keeps alpha straight; libtiff premultiplies it for some
// layouts and not for others.
bool canDecodeTiffRgba(TIFF *tiff, const TiffLayout &layout);

// Decodes the current directory, top row first. Grey layouts give Format_Grayscale8, the rest
// Format_RGB32. nullopt on any decoding error.
std::optional<QImage> decodeTiffRgba(TIFF *tiff, const TiffLayout &layout);
