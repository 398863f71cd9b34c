#pragma once

#include "jp2header.h"
#include "plannedreader.h"

#include <QBuffer>
#include <QImageIOHandler>

#include <optional>

struct ReaderDescriptor;

// Reads JPEG 2000 images, both JP2 box files and bare codestreams, through OpenJPEG, on as many
// of OpenJPEG's threads as the process has usable cores (all of them ended before the read
// returns; where they cannot start, OpenJPEG decodes on the calling thread).
class Jp2Handler : public PlannedHandler {
public:
    bool canRead() const override;
    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;

    // Reads our own parse of the header, then OpenJPEG's, on a codec without threads.
    bool plan(DecodePlan &plan) override;
    bool decode(QImage &target) override;

    // True when the device starts with a JP2 or codestream signature; does not move it.
    static bool canRead(QIODevice *device);

private:
    // The device the decode reads: a sequential one is read into memory first.
    QIODevice *source_ = nullptr;
    QBuffer buffered_;
    qint64 start_ = 0;
    std::optional<Jp2Header> header_;
};

// The JPEG 2000 row's one reader.
ReaderDescriptor jp2Reader();
