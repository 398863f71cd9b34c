#pragma once

#include <QImageIOHandler>

// Reads JPEG 2000 images, both JP2 box files and bare codestreams, through OpenJPEG.
class Jp2Handler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage *image) override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;

    // True when the device starts with a JP2 or codestream signature; does not move it.
    static bool canRead(QIODevice *device);
};
