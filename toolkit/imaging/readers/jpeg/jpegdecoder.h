#pragma once

#include "jpegsession.h"

#include <QByteArray>
#include <QImage>

#include <optional>

// A JPEG file held in memory, decoded in horizontal bands on several threads into one 32-bit
// picture. Every thread ends before Decode returns.
class JpegDecoder {
public:
    // The header; nothing when the file is not a JPEG libjpeg can read the header of.
    static std::optional<JpegDecoder> open(const QByteArray &file);

    QSize size() const { return QSize(facts_.width, facts_.height); }
    // Whether Decode handles the file's colour model; Qt's reader takes the others.
    bool supported() const { return facts_.pixels != JpegPixels::Unsupported; }
    // The number of decoders the picture is worth on this machine.
    int defaultDecoders() const;
    // What one libjpeg decompressor holds beside the picture: the whole picture's coefficients
    // for a progressive or multi-scan file, a few rows otherwise.
    qint64 workingBytes() const { return facts_.workingBytes; }

    // Decodes into target, in place when it already has the picture's size and Format_RGB32,
    // with the embedded colour profile and density attached. False, with target unusable,
    // when the file is damaged beyond what libjpeg pads, or when the decode would exceed the
    // memory budget.
    bool decode(QImage &target, int decoders) const;

private:
    JpegDecoder(const QByteArray &file, const JpegFacts &facts, const QByteArray &icc)
        : file_(file), facts_(facts), icc_(icc) {}

    QByteArray file_;
    JpegFacts facts_;
    QByteArray icc_;
};
