#pragma once

#include <cstddef>
#include <cstdint>

// libjpeg-turbo sessions on a JPEG file. libjpeg reports errors by longjmp, so these functions
// hold no C++ objects: a damaged file returns false and leaks nothing.

enum class JpegPixels { Grey, Colour, InvertedCmyk, Unsupported };

struct JpegFacts {
    int width = 0;
    int height = 0;
    JpegPixels pixels = JpegPixels::Unsupported;
    // The colour space libjpeg takes the file's components for, and how many there are: what a
    // refusal names.
    int colourSpace = 0;
    int components = 0;
    // Several scans (progressive, or components in separate scans): the whole picture's
    // coefficients are held while decoding.
    bool multiScan = false;
    // Progressive, and in libjpeg's YCbCr or grey colour space: what our progressive decoder
    // may take.
    bool progressive = false;
    bool plainYCbCrOrGrey = false;
    // Output rows per iMCU row: a decoder skipping to a multiple of this skips whole rows of
    // blocks.
    int rowsPerBlockRow = 8;
    // The restart interval in MCUs of a sequential 8-bit Huffman file of one scan, 0 for any
    // other file or one without restart markers; the MCUs in one row of blocks (an iMCU row)
    // and in the whole scan, for finding which block rows start an interval.
    int restartInterval = 0;
    int64_t mcusPerBlockRow = 0;
    int64_t mcus = 0;
    // What one decoder holds besides the output: its coefficient buffers for a multi-scan
    // file, its row buffers otherwise.
    int64_t workingBytes = 0;
    // Density as the JFIF header gives it: unit 1 dots per inch, 2 dots per centimetre.
    int densityUnit = 0;
    int xDensity = 0;
    int yDensity = 0;
};

struct JpegPiece {
    const unsigned char *data;
    size_t size;
};

// Where a session reads the file from: bytes in memory, or a function that reads the next bytes
// of a device into a buffer and returns how many (0 at its end).
struct JpegInput {
    const unsigned char *data = nullptr;
    size_t size = 0;
    size_t (*read)(void *context, unsigned char *buffer, size_t capacity) = nullptr;
    void *context = nullptr;
    // Or pieces of memory read one after the other, with the restart markers in them numbered
    // from restartShift on where libjpeg expects them from 0 on.
    const JpegPiece *pieces = nullptr;
    int pieceCount = 0;
    int restartShift = 0;
};

// Why a session ended early: libjpeg's message and how far into the file it had read.
struct JpegError {
    char message[200] = {};
    int64_t byte = -1;
};

// Reads the header. The embedded ICC profile, if any (its chunks joined), is returned in
// *icc, allocated with malloc, for the caller to free whatever the result; *icc is null when
// there is none.
bool readJpegFacts(const JpegInput &input, JpegFacts *facts, unsigned char **icc,
                   unsigned *iccLength, JpegError *error);

struct JpegBand {
    int firstRow = 0;
    int endRow = 0;
    // Row firstRow of the output, 32-bit pixels 0xffRRGGBB.
    unsigned char *firstLine = nullptr;
    ptrdiff_t bytesPerLine = 0;
    // The most libjpeg may allocate for this decoder.
    int64_t memoryLimit = 0;
    // The picture's row that the input's first row is: 0 but for an input that starts at a
    // restart interval. The rows above firstRow are decoded for the chroma upsampling of the
    // band's first rows and dropped.
    int inputFirstRow = 0;
};

// Decodes rows [firstRow, endRow) into the band's lines with its own decompressor, skipping
// the rows before the band (or, from a restart interval, decoding those of the input before it).
// The same settings as one decode of the whole picture, so that bands put together are that decode,
// pixel for pixel.
bool decodeJpegBand(const JpegInput &input, const JpegFacts &facts, const JpegBand &band,
                    JpegError *error);
