#pragma once

#include "jpegdecoder.h"
#include "plannedreader.h"

#include <QImageIOHandler>

#include <optional>

struct ReaderDescriptor;

// Reads baseline and progressive JPEG files (grey, YCbCr, RGB, Adobe CMYK and YCCK) with
// libjpeg-turbo, a large picture on several threads. Other colour models are refused, for Qt's
// reader to take. EXIF orientation is not applied. The header is read from the device; the
// decode then holds the whole file in memory, which each decoder thread reads its own way
// through.
class JpegHandler : public PlannedHandler {
public:
    bool canRead() const override;
    // Fills *image in place when it already has the picture's size and Format_RGB32.
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;

    bool plan(DecodePlan &plan) override;
    bool decode(QImage &target) override;

    // Decoders to use; 0, the default, for what the picture is worth on the usable cores.
    void setDecoderCount(int count) { decoders_ = count; }

    // Checks the start of image marker without consuming it.
    static bool canRead(QIODevice *device);
    // What any libjpeg-based reader of the file holds beside its picture (Qt's reader
    // included): one decoder's buffers. 0 when the header cannot be read. Reads the header from
    // the device's start and leaves the device where it stood.
    static qint64 libjpegWorkingBytes(QIODevice *device);

private:
    // The header, read once from the device's position, which is kept.
    const JpegDecoder *header() const;

    int decoders_ = 0;
    mutable bool opened_ = false;
    mutable qint64 start_ = 0;
    mutable JpegError headerError_;
    mutable std::optional<JpegDecoder> header_;
};

// Ours decodes a large picture on several threads; Qt's reader, behind it, takes the colour
// models it leaves, and libjpeg's buffers beneath Qt's reader are counted as ours are.
ReaderDescriptor jpegReader();
