#pragma once

#include "jpegdecoder.h"

#include <QImageIOHandler>

#include <optional>

// Reads baseline and progressive JPEG files (grey, YCbCr, RGB, Adobe CMYK and YCCK) with
// libjpeg-turbo, a large picture on several threads. Other colour models are refused, for Qt's
// reader to take. EXIF orientation is not applied.
class JpegHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    // Fills *image in place when it already has the picture's size and Format_RGB32.
    bool read(QImage *image) override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;

    // Decoders to use; 0, the default, for what the picture is worth on this machine.
    void setDecoderCount(int count) { decoders_ = count; }

    // Checks the start of image marker without consuming it.
    static bool canRead(QIODevice *device);
    // What any libjpeg-based reader of the file holds beside its picture (another reader of
    // ours or Qt's); 0 when the header cannot be read. Reads the whole file from its start and
    // leaves the device where it stood.
    static qint64 libjpegWorkingBytes(QIODevice *device);

private:
    const JpegDecoder *decoder() const;

    int decoders_ = 0;
    mutable bool opened_ = false;
    mutable std::optional<JpegDecoder> decoder_;
};
