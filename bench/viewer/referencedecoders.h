#pragma once

#include <QImage>
#include <QString>

#include <vector>

// Plain decoders for formats without a reference command. Each decodes the whole file into
// one freshly allocated 8-bit buffer, as the viewer's decoders do, and returns false on
// failure.

enum class JpegTarget {
    ReusedRow,       // one row buffer used again for every row, as djpeg writing to /dev/null
    Picture,         // the whole picture in one buffer from malloc
    HugePagePicture, // the whole picture in one buffer on transparent huge pages
};
// libjpeg-turbo decoding to 4-byte BGRX pixels (the layout of the viewer's RGB32 images), on
// one thread.
bool DecodeJpegPlain(const QString &path, JpegTarget target);
// Rows [first, end) of a picture.
struct RowBand {
    int first;
    int end;
};
// libjpeg-turbo on one thread per band, each decoder skipping to its band with
// jpeg_skip_scanlines, into one RGB32 picture on huge pages: the work of the viewer's banded
// decode, done plainly. A null image on failure.
QImage DecodeJpegBands(const QString &path, const std::vector<RowBand> &bands);
// libpng's png_read_image into 4-byte BGRX rows (the layout of the viewer's RGB32 images).
bool DecodePngPlain(const QString &path);
// libpng's simplified API (png_image_finish_read) into BGRA rows.
bool DecodePngSimplified(const QString &path);
// libtiff's TIFFReadRGBAImage.
bool DecodeTiffPlain(const QString &path);
// libtiff's TIFFReadEncodedStrip on `threads` threads, each with a handle of its own and
// taking the next strip not yet taken, each strip's 8-bit RGB rows expanded into the 4-byte
// pixels of an RGB32 picture: the least work that gives the picture the viewer shows. A null
// image on failure or for any other layout.
QImage DecodeTiffStrips(const QString &path, int threads);
// libopenjp2's opj_decode on the given number of threads, its 8-bit planes interleaved into an
// RGB32 picture, without writing an output file. A null image on failure.
QImage DecodeJp2Picture(const QString &path, int threads);
// A floor for uncompressed formats: plain fread of the file in blocks, its 24-bit bottom-up
// rows copied into 32-bit top-down pixels.
bool ReadBmpFloor(const QString &path);
bool ReadTgaFloor(const QString &path);
