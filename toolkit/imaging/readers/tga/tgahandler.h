#pragma once

#include "plannedreader.h"
#include "tgaheader.h"
#include "tgarowdecoder.h"

#include <QImageIOHandler>

#include <optional>

struct ReaderDescriptor;

// Reads TGA files of every common kind: colour-mapped, true-colour and grey, raw or run-length,
// either vertical and horizontal order, with or without the TGA 2.0 footer.
class TgaHandler : public PlannedHandler {
public:
    bool canRead() const override;

    // Reads the header, the colour map and the footer's word on alpha.
    bool plan(DecodePlan &plan) override;
    bool decode(QImage &target) override;

    // Checks the header without consuming it.
    static bool canRead(QIODevice *device);

private:
    std::optional<TgaHeader> header_;
    std::optional<TgaRowDecoder> rows_;
};

// The TGA row's one reader.
ReaderDescriptor tgaReader();
