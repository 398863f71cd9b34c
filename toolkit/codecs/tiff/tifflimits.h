#pragma once

#include "tifflayout.h"

// Bytes a single working buffer (a decoded strip or tile) may take for a file of fileSize bytes:
// QImageReader::allocationLimit() (or 4 GiB when that is 0, no limit), and never more than the
// file could expand to, so that one hostile tile size cannot ask for gigabytes.
qint64 tiffBufferBudget(qint64 fileSize);

// Whether an output image of the layout's size, at 4 bytes per pixel, is within
// QImageReader::allocationLimit(), fits a QImage, and could plausibly be stored in fileSize
// bytes. Run before allocating anything of the image's size.
bool tiffImageSizeAcceptable(const TiffLayout &layout, qint64 fileSize);
