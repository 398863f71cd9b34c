#pragma once

#include "plannedreader.h"
#include "tifflayout.h"
#include "tiffstream.h"

#include <QImageIOHandler>

#include <memory>
#include <optional>

struct ReaderDescriptor;

// Reads the first page of a TIFF file through libtiff, for the variants Qt's own TIFF reader
// refuses: 12-, 24- and 32-bit integer samples, floats, 16-bit CMYK, tiled 16-bit RGB and more.
// Two paths: libtiff's RGBA reader, then our sample reader for what it refuses or fails on.
// Gives Format_Grayscale8, Format_RGB32 or Format_ARGB32; an embedded RGB ICC profile becomes the
// image's colour space, unconverted. Prints nothing, whatever the file holds.
class TiffFallbackHandler : public PlannedHandler {
public:
    enum class Paths { RgbaThenSamples, RgbaOnly, SamplesOnly };

    explicit TiffFallbackHandler(Paths paths = Paths::RgbaThenSamples);
    ~TiffFallbackHandler() override;

    bool canRead() const override;

    bool plan(DecodePlan &plan) override;
    bool decode(QImage &target) override;

    // Whether the device starts with a TIFF or BigTIFF header; reads nothing.
    static bool canRead(QIODevice *device);

private:
    Paths paths_;
    std::unique_ptr<DeviceTiffSource> source_;
    TiffHandle tiff_;
    std::optional<TiffLayout> layout_;
};

// The TIFF row's steps behind Qt's reader, for what it refuses: libtiff's RGBA reader, which
// also counts libtiff's buffers beneath Qt's reader and gives libtiff's message where Qt's
// fails, then our sample reader.
ReaderDescriptor tiffRgbaReader();
ReaderDescriptor tiffSampleReader();
