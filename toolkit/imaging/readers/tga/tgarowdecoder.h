#pragma once

#include "tgaextension.h"
#include "tgaheader.h"

#include <QImage>
#include <QList>

// Turns one stored scan line into one line of the decoded image, in the image's own format:
// Grayscale8 for opaque grey, RGB32 for opaque colour, ARGB32 (or ARGB32_Premultiplied when the
// extension area says so) where the file declares alpha.
class TgaRowDecoder {
public:
    // colorMap holds the stored colour-map entries; it is used for colour-mapped images only.
    TgaRowDecoder(const TgaHeader &header, TgaAlphaUse alphaUse, const QByteArray &colorMap);

    QImage::Format format() const { return format_; }
    void decode(const uchar *stored, uchar *line, int width) const;

private:
    enum class Layout {
        Grey8,
        GreyOfGreyAlpha,
        GreyAlpha,
        Bgr555,
        Bgra5551,
        Bgr24,
        Bgrx32,
        Bgra32,
        Index8,
        Index16,
    };

    void decodeColors(const uchar *stored, QRgb *line, int width) const;

    Layout layout_ = Layout::Bgr24;
    QImage::Format format_ = QImage::Format_RGB32;
    bool mirrored_ = false;
    QList<QRgb> lookup_;
};
