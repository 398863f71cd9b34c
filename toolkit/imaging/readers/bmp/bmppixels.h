#pragma once

#include "bmpheader.h"

#include <QImage>
#include <QList>

class QIODevice;

// Whether the file holds every uncompressed row the header declares. Only the padding of
// the last row may be missing, which some writers leave out.
bool bmpRowsFitInFile(const BmpHeader &header);

// Reads uncompressed rows (BI_RGB, BI_BITFIELDS) from the file starting at `start`.
// `palette` has 2^bitCount entries for indexed files. Returns RGB32, or ARGB32 when an
// alpha mask is declared and at least one pixel is not opaque; a null image on failure.
QImage decodeBmpRows(QIODevice *device, qint64 start, const BmpHeader &header,
                     const QList<QRgb> &palette);
