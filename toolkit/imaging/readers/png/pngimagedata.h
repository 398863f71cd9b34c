#pragma once

#include "decodefailure.h"
#include "pnglayout.h"

#include <functional>
#include <memory>

class QIODevice;

// Memory for a large buffer that is written once from start to end: on transparent huge pages
// where it is large, so that its first touch takes a few dozen faults.
struct FreeBuffer {
    void operator()(uchar *p) const;
};
using PngBuffer = std::unique_ptr<uchar[], FreeBuffer>;
PngBuffer allocatePngBuffer(qint64 bytes);

// What the inflate holds beside the rows: a piece of the file and ISA-L's state.
constexpr qint64 PngReadingBytes = 512 << 10;

// Inflates the image data of the file whose layout was read into `rows` (the layout's
// filteredBytes()), as it reads the file: the IDAT chunks from the first one on, which must
// follow one another, and every chunk after them up to IEND, each with its CRC; their zlib
// stream must fill the rows exactly. ISA-L's inflate, in pieces: `progress` is told the bytes
// of the rows written so far after each piece. False, with the reason, where anything is amiss.
bool inflatePngImageData(QIODevice &device, qint64 fileStart, const PngLayout &layout, uchar *rows,
                         const std::function<void(qint64)> &progress, DecodeFailure *why);
