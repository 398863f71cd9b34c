#pragma once

#include <QtGlobal>

// Reads sample number `index` of a decoded row as a plain number. Rows come from
// TIFFReadEncodedStrip/Tile: 16, 24, 32 and 64-bit samples are already in host byte order,
// every other depth is a bit stream, most significant bit first.
using TiffSampleFetch = double (*)(const uchar *row, quint64 index, int bits);

// The reader for a depth and SampleFormat, or nullptr when there is none: integers of 1 to 32
// bits (unsigned or two's complement), IEEE floats of 16, 32 and 64 bits.
TiffSampleFetch tiffSampleFetch(int bitsPerSample, quint16 sampleFormat);
