#pragma once

#include "jpegcoefficients.h"
#include "jpegscanplan.h"

#include <cstddef>
#include <optional>

// The coefficients of a planned progressive JPEG, its scans decoded on up to `threads` threads
// at once: a scan follows, row by row, the earlier scans coding the same coefficients, so scans
// of other components or other bands run side by side and a refinement runs close behind what
// it refines. Every thread has ended on return. Nothing when the data is damaged (libjpeg then
// decodes the file its own way) or there is no memory for the coefficients.
std::optional<JpegCoefficientPicture> decodeJpegCoefficients(const unsigned char *file,
                                                             const JpegScanPlan &plan, int threads);

// The picture itself into 32-bit pixels 0xffRRGGBB at firstLine, one line every bytesPerLine
// bytes: the scans as above, and once every scan has been taken, the threads turn to the
// inverse DCT, upsampling and colour conversion of bands of rows as soon as the scans have
// decoded them. False, with the lines holding anything, where the data is damaged, the layout
// is one the pixel stage does not take, a value leaves what it reproduces exactly, or there is
// no memory: libjpeg then decodes the file.
bool decodeProgressiveJpeg(const unsigned char *file, const JpegScanPlan &plan, int threads,
                           unsigned char *firstLine, ptrdiff_t bytesPerLine);

// The picture the plan decodes to, its sampling, sizes and quantisation, without its blocks.
JpegCoefficientPicture jpegCoefficientLayout(const JpegScanPlan &plan);

// How many bytes the coefficients of the plan take.
size_t jpegCoefficientBytes(const JpegScanPlan &plan);
