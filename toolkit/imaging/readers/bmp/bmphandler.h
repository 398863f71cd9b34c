#pragma once

#include "bmpdecoder.h"
#include "plannedreader.h"

#include <QImageIOHandler>

struct ReaderDescriptor;

// Our BMP reader, including the variants Qt's own reader rejects or reads wrongly: OS/2 1.x
// and 2.x headers (including short ones), Windows headers of 40, 52, 56, 108, 124 bytes and
// larger, 1/2/4/8-bit palettes of any length, 16/24/32-bit pixels with arbitrary bit fields
// and optional alpha, RLE8/RLE4 (unpainted pixels are transparent), and embedded JPEG or PNG
// streams. Produces RGB32, ARGB32 or Grayscale8, never an indexed format.
class BmpHandler : public PlannedHandler {
public:
    bool canRead() const override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;

    bool plan(DecodePlan &plan) override;
    bool decode(QImage &target) override;

    // Peeks at the start of the device without consuming anything.
    static bool canRead(QIODevice *device);

private:
    BmpDecode decode_;
};

// The BMP row tries ours before Qt's, which reads some legal bit-field files wrongly (all
// black, or fully transparent) without failing.
ReaderDescriptor bmpReader();
