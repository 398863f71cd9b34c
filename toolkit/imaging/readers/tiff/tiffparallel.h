#pragma once

#include <QImageIOHandler>

// A TIFF reader for the common layouts: 8-bit grey or RGB samples stored together, top-left
// orientation, in strips or tiles under any compression libtiff reads. Strips or tiles are
// decoded on several threads, each with a libtiff handle of its own on the file's bytes, all
// joined before read() returns. The picture is the one Qt's TIFF reader gives for the file
// (Grayscale8 or RGB32, with the file's RGB colour profile); any other layout, or damage,
// fails the read so that another reader can try.
class TiffParallelHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage *image) override;
};
