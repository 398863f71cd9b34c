#pragma once

#include "tifflayout.h"

#include <QImage>

#include <optional>

// Reads strips or tiles (chunky or planar) itself, for what libtiff's RGBA reader refuses or
// gets wrong: 12-, 24- and 32-bit integers, signed integers, IEEE floats of 16, 32 and 64 bits,
// palettes deeper than 8 bits, 16-bit CMYK, and any grey, RGB or palette image with alpha.
//
// Every sample becomes 8 bits. Integers are scaled by their depth (signed ones offset by half
// their range first, so zero is mid-grey). Floats are clamped to 0..1 when every colour value
// lies within -1..2; beyond that the file holds data rather than a picture (heights, densities),
// and its colour values are stretched from their minimum to their maximum instead. Float alpha is
// always clamped to 0..1. CMYK becomes RGB by the naive ink formula libtiff uses for 8 bits.

bool canDecodeTiffSamples(const TiffLayout &layout);

// Grey without alpha gives Format_Grayscale8, colour Format_RGB32, anything with alpha
// Format_ARGB32; orientations are applied as libtiff's RGBA reader applies them. nullopt on any
// decoding error or when a strip or tile buffer would exceed bufferBudget bytes.
std::optional<QImage> decodeTiffSamples(TIFF *tiff, const TiffLayout &layout, qint64 bufferBudget);
