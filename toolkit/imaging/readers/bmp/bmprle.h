#pragma once

#include "bmpheader.h"

#include <QByteArray>
#include <QImage>
#include <QList>

// Decodes a BI_RLE8 or BI_RLE4 stream. Pixels the stream never paints (skipped by a delta
// or an end-of-line escape, or left over when the stream ends early) stay fully
// transparent, so the viewer's background shows through. Runs that overflow a row are
// clipped at its end. Returns ARGB32, or RGB32 when every pixel was painted; a null image
// when it cannot be allocated.
QImage decodeBmpRle(const QByteArray &data, const BmpHeader &header, const QList<QRgb> &palette);
