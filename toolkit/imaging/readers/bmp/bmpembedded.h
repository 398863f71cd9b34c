#pragma once

#include "bmpheader.h"
#include "decodefailure.h"
#include "decodeplan.h"

#include <QImage>

class QIODevice;

// The JPEG or PNG stream that a BI_JPEG / BI_PNG file carries in place of its pixels, read in
// place from the file by Qt's own readers. The plan: the stream's picture, converted to our
// reader's formats while Qt's picture is still held. The decode gives RGB32, ARGB32 or
// Grayscale8; a null image and the reason on failure.
bool planBmpEmbeddedStream(QIODevice *device, qint64 start, const BmpHeader &header,
                           DecodePlan &plan, DecodeFailure &why);
QImage decodeBmpEmbeddedStream(QIODevice *device, qint64 start, const BmpHeader &header,
                               DecodeFailure &why);
