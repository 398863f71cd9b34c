#pragma once

#include "jpegbands.h"
#include "jpegrestarts.h"
#include "jpegsession.h"

#include <QByteArray>
#include <QImage>

#include <optional>
#include <vector>

// A JPEG file's header, and the decode of the file's bytes in horizontal bands on several
// threads into one 32-bit picture. Every thread ends before decode() returns.
class JpegDecoder {
public:
    // The header; nothing, and libjpeg's reason in *error, when libjpeg cannot read it.
    static std::optional<JpegDecoder> open(const JpegInput &input, JpegError *error);

    QSize size() const { return QSize(facts_.width, facts_.height); }
    const JpegFacts &facts() const { return facts_; }
    // Whether decode() handles the file's colour model; Qt's reader takes the others.
    bool supported() const { return facts_.pixels != JpegPixels::Unsupported; }
    // The number of decoders the picture is worth on the cores this process may use, when
    // every decoder reads the data before its band.
    int defaultDecoders() const;
    // Decoders the decode will run at most for that many asked (0: the default): one for a
    // multi-scan file.
    int decodersFor(int asked) const;
    // What that many decoders hold beside the picture: each the whole picture's coefficients
    // for a progressive or multi-scan file, a few rows otherwise.
    qint64 workingBytes(int asked) const;
    // The bands that decoders starting at restart markers decode for that many asked (0: the
    // default), after the file's markers have been checked; empty when the file does not
    // allow it, and decode() then runs the decoders that read the data before their band.
    std::vector<JpegRowRange> restartBands(const QByteArray &file, int asked) const;

    // Decodes the file whose header this is into target, in place when it already has the
    // picture's size and Format_RGB32, with the embedded colour profile and density attached,
    // on decodersFor(asked) decoders at most; a progressive file that our own decoder takes,
    // on `asked` threads (0: the usable cores). Each decoder may allocate its share of
    // memoryLimit (0: no limit). False, with libjpeg's reason in *error and target unusable,
    // when the file is damaged beyond what libjpeg pads.
    bool decode(const QByteArray &file, QImage &target, int asked, qint64 memoryLimit,
                JpegError *error) const;

private:
    struct RestartPlan {
        std::vector<JpegRowRange> bands;
        JpegRestarts restarts;
    };
    std::optional<RestartPlan> restartPlan(const QByteArray &file, int asked) const;
    int bandDecoders(int asked) const;
    int restartDecoders(int asked) const;
    bool decodeBands(const std::vector<JpegRowRange> &bands, const std::vector<JpegInput> &inputs,
                     QImage &target, qint64 memoryLimit, JpegError *error) const;
    bool decodeProgressive(const QByteArray &file, QImage &target, int asked,
                           qint64 memoryLimit) const;

    JpegDecoder(const JpegFacts &facts, const QByteArray &icc) : facts_(facts), icc_(icc) {}

    JpegFacts facts_;
    QByteArray icc_;
};
