#pragma once

#include "plannedreader.h"

#include <QImageIOHandler>

#include <memory>

struct ReaderDescriptor;

// A TIFF reader for the common layouts: 8-bit grey or RGB samples stored together, top-left
// orientation, in strips or tiles under any compression libtiff reads. Strips or tiles are
// decoded on threads sized from the usable cores, each with a libtiff handle of its own on the
// file's bytes, all joined before the decode returns; a thread that cannot start leaves its
// part to the others and the caller. The picture is the one Qt's TIFF reader gives for the file
// (Grayscale8 or RGB32, with the file's RGB colour profile); any other layout, or damage,
// fails the read so that another reader can try.
class TiffParallelHandler : public PlannedHandler {
public:
    TiffParallelHandler();
    ~TiffParallelHandler() override;

    bool canRead() const override;

    bool plan(DecodePlan &plan) override;
    // Fills a target of the plan's size and format in place.
    bool decode(QImage &target) override;

private:
    struct Decode;
    std::unique_ptr<Decode> decode_;
};

// The TIFF row's first step: the common layouts on several threads.
ReaderDescriptor tiffParallelReader();
