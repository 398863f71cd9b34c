#pragma once

#include "jpegcoefficients.h"

#include <cstddef>

// Whether jpegPixelsFromCoefficients takes this picture: grey (one component at the picture's
// largest sampling), or three components YCbCr whose first has sampling 1x1, 2x1, 1x2 or 2x2
// and is the largest, the other two 1x1 (4:4:4, 4:2:2, 4:4:0, 4:2:0); and every component's
// size and block grid as jpegcoefficients.h describes them. The blocks themselves need not be
// allocated yet.
bool jpegPixelsSupported(const JpegCoefficientPicture &picture);

// Rows [firstRow, endRow) of the picture into 32-bit pixels 0xffRRGGBB at firstLine, one line
// every bytesPerLine bytes: the inverse DCT, the chroma upsampling and the colour conversion,
// pixel for pixel as libjpeg-turbo's decode with the accurate integer DCT and smooth
// upsampling. Reads only the coefficients; callers may run disjoint row ranges on several
// threads at once. False when some block's values leave the range where libjpeg-turbo's SIMD
// and C code agree (only hostile files): the caller then decodes the file with libjpeg.
// False too for a picture jpegPixelsSupported refuses or rows outside the picture; the lines
// may then hold anything.
bool jpegPixelsFromCoefficients(const JpegCoefficientPicture &picture, int firstRow, int endRow,
                                unsigned char *firstLine, ptrdiff_t bytesPerLine);
