#pragma once

#include <QImage>
#include <QString>

// Plain decoders for formats without a reference command. Each decodes the whole file into
// one freshly allocated 8-bit buffer, as the viewer's decoders do, and returns false on
// failure.

enum class JpegTarget {
    ReusedRow,        // one row buffer used again for every row, as djpeg writing to /dev/null
    Picture,          // the whole picture in one buffer from malloc
    HugePagePicture,  // the whole picture in one buffer on transparent huge pages
    PrefaultedPicture // the same, its pages faulted in by a second thread while decoding
};
// libjpeg-turbo decoding to 4-byte BGRX pixels (the layout of the viewer's RGB32 images).
bool DecodeJpegPlain(const QString &path, JpegTarget target);
// libpng's png_read_image into 4-byte BGRX rows (the layout of the viewer's RGB32 images).
bool DecodePngPlain(const QString &path);
// libtiff's TIFFReadRGBAImage.
bool DecodeTiffPlain(const QString &path);
// libtiff's TIFFReadEncodedStrip strip by strip on one thread, each strip's 8-bit RGB rows
// expanded into the 4-byte pixels of an RGB32 picture: the least work that gives the picture
// the viewer shows. A null image on failure or for any other layout.
QImage DecodeTiffStrips(const QString &path);
// libopenjp2's opj_decode on the given number of threads, its 8-bit planes interleaved into an
// RGB32 picture, without writing an output file. A null image on failure.
QImage DecodeJp2Picture(const QString &path, int threads);
// A floor for uncompressed formats: plain fread of the file in blocks, its 24-bit bottom-up
// rows copied into 32-bit top-down pixels.
bool ReadBmpFloor(const QString &path);
bool ReadTgaFloor(const QString &path);
