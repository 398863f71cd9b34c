#pragma once

#include <QImageIOHandler>

// Reads the first page of a TIFF file through libtiff, for the variants Qt's own TIFF reader
// refuses: 12-, 24- and 32-bit integer samples, floats, 16-bit CMYK, tiled 16-bit RGB and more.
// Gives Format_Grayscale8, Format_RGB32 or Format_ARGB32; an embedded RGB ICC profile becomes the
// image's colour space, unconverted. Prints nothing, whatever the file holds.
class TiffFallbackHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage *image) override;

    // Whether the device starts with a TIFF or BigTIFF header; reads nothing.
    static bool canRead(QIODevice *device);
};
