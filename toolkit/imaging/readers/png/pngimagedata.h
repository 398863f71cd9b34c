#pragma once

#include "decodefailure.h"
#include "pnglayout.h"

#include <functional>
#include <memory>

class QIODevice;

// Memory for a buffer that is written once from start to end, on pages chosen for it where it
// is large (largebufferpages.h).
struct FreeBuffer {
    bool large = false; // from allocateLargeBuffer
    void operator()(uchar *p) const;
};
using PngBuffer = std::unique_ptr<uchar[], FreeBuffer>;
PngBuffer allocatePngBuffer(qint64 bytes);

// What the inflate holds beside the rows: a piece of the file and ISA-L's state.
constexpr qint64 PngReadingBytes = 512 << 10;

// ISA-L's inflate is the faster on data of many literals (a photo: 1.4x libdeflate's here) and
// runs in pieces, so that the rows can follow it; libdeflate's, in one piece, on data of long
// matches (a screenshot: 2.5x ISA-L's).
enum class PngInflater { IsalInPieces, LibdeflateWhole };
// libdeflate for a file of at most a fifth of its rows' size, whose data it then holds whole.
PngInflater pngInflaterFor(const PngLayout &layout, qint64 fileBytes);

// Inflates the image data of the file whose layout was read into `rows` (the layout's
// filteredBytes()), as it reads the file: the IDAT chunks from the first one on, which must
// follow one another, and every chunk after them up to IEND, each with its CRC; their zlib
// stream must fill the rows exactly. `progress` is told the bytes of the rows written so far,
// after each piece or once at the end. False, with the reason, where anything is amiss.
bool inflatePngImageData(QIODevice &device, qint64 fileStart, const PngLayout &layout,
                         PngInflater inflater, uchar *rows,
                         const std::function<void(qint64)> &progress, DecodeFailure *why);
