#pragma once

#include <QImageIOHandler>

// Reads TGA files of every common kind: colour-mapped, true-colour and grey, raw or run-length,
// either vertical and horizontal order, with or without the TGA 2.0 footer.
class TgaHandler : public QImageIOHandler {
public:
    bool canRead() const override;
    bool read(QImage *image) override;

    // Checks the header without consuming it.
    static bool canRead(QIODevice *device);
};
