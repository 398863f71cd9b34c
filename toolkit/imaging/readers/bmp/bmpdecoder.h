#pragma once

#include "bmpheader.h"
#include "decodefailure.h"
#include "decodeplan.h"

#include <QImage>
#include <QList>

#include <optional>

class QIODevice;

// The decode of a whole BMP file from the device's position, in two steps: plan() reads the
// headers and the palette and says what the decode will hold, decode() then reads the pixels.
// Gives RGB32, ARGB32 or Grayscale8 (indexed files with an all-grey palette); on failure a
// null image and the reason.
class BmpDecode {
public:
    bool plan(QIODevice *device, DecodePlan &plan, DecodeFailure &why);
    QImage decode(QIODevice *device, DecodeFailure &why);

private:
    qint64 start_ = 0;
    std::optional<BmpHeader> header_;
    QList<QRgb> palette_;
    bool greyCopy_ = false;
};
