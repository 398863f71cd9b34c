#pragma once

#include "plannedreader.h"
#include "pngimagedata.h"
#include "pnglayout.h"

#include <QImageIOHandler>

#include <optional>

struct ReaderDescriptor;
// Reads the common PNGs (not interlaced; 8 or 16 bits a sample; grey, RGB or palette, with or
// without alpha) faster than libpng: the image data inflated by ISA-L or libdeflate (see
// PngInflater), the row filters undone and the pixels brought to the display form on the usable
// cores. The
// result equals what Qt's reader gives once shown; every file it is not sure of (see
// readPngLayout(), readPngImageData()) is refused, for Qt's reader to take.
class PngHandler : public PlannedHandler {
public:
    bool canRead() const override;
    bool plan(DecodePlan &plan) override;
    // Fills a target of the plan's size and format in place.
    bool decode(QImage &target) override;

    // Threads to use; 0, the default, for what the picture is worth on the usable cores.
    void setThreadCount(int count) { threads_ = count; }

    // The inflater to use whatever the file's size; by default pngInflaterFor() chooses.
    void setInflater(PngInflater inflater) { chosenInflater_ = inflater; }

    // Checks the PNG signature without consuming it.
    static bool canRead(QIODevice *device);

private:
    int threads() const;

    int threads_ = 0;
    qint64 start_ = 0;
    std::optional<PngLayout> layout_;
    std::optional<PngInflater> chosenInflater_;
    PngInflater inflater_ = PngInflater::IsalInPieces;
};

// Ours takes the common files faster; Qt's reader, behind it, the rest.
ReaderDescriptor pngReader();
