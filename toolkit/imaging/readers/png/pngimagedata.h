#pragma once

#include "decodefailure.h"
#include "pnglayout.h"

#include <memory>

class QIODevice;

// Memory for a large buffer that is written once from start to end: on transparent huge pages
// where it is large, so that its first touch takes a few dozen faults.
struct FreeBuffer {
    void operator()(uchar *p) const;
};
using PngBuffer = std::unique_ptr<uchar[], FreeBuffer>;
PngBuffer allocatePngBuffer(qint64 bytes);

// The image data of the file whose layout was read: the IDAT chunks from the first one on,
// which must follow one another, and every chunk after them up to IEND, each with its CRC;
// then their zlib stream, which must fill the rows exactly, inflated in one piece by
// libdeflate. The filtered rows, or null with the reason.
PngBuffer readPngImageData(QIODevice &device, qint64 fileStart, const PngLayout &layout,
                           DecodeFailure *why);
