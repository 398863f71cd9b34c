#pragma once

#include "bmpheader.h"

#include <QImage>

class QIODevice;

// Decodes the JPEG or PNG stream that a BI_JPEG / BI_PNG file carries in place of its
// pixels, through Qt's own readers, which apply QImageReader's allocation limit.
// Returns RGB32, ARGB32 or Grayscale8; a null image on failure.
QImage decodeBmpEmbeddedStream(QIODevice *device, qint64 start, const BmpHeader &header);
