#pragma once

#include "tifflayout.h"

// Bytes a single working buffer (a decoded strip or tile) may take for a file of fileSize bytes:
// the decode budget's limit (or 4 GiB when there is none), and never more than the
// file could expand to, so that one hostile tile size cannot ask for gigabytes.
qint64 tiffBufferBudget(qint64 fileSize);

// Whether the decode of the layout's picture, with its working buffers, is within the decode
// budget, fits a QImage, and could plausibly be stored in fileSize
// bytes. Run before allocating anything of the image's size.
bool tiffImageSizeAcceptable(const TiffLayout &layout, qint64 fileSize);

// Bytes of one decoded strip or tile.
qint64 tiffChunkBytes(const TiffLayout &layout);
