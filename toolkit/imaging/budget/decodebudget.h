#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

class QImageReader;

// The decoders' memory budget: everything one decode holds at once must fit within Qt's image
// allocation limit. Readers state what they will hold as a DecodePlan, and readPlanned()
// (plannedreader.h) checks it against the limit here, before anything of the picture's size is
// allocated.
namespace DecodeBudget {

// Sizes Qt's allocation limit, once, to half the physical memory unless the user set
// QT_IMAGEIO_MAXALLOC: a 100-megapixel photo opens, a hostile header that declares more fails
// before anything is allocated.
void ensureLimit();

// The limit in bytes; 0 when there is none.
qint64 LimitBytes();

// Bytes a QImage of this size and format takes, lines padded as QImage pads them; -1 when no
// such image can exist.
qint64 pictureBytes(QSize size, QImage::Format format);

// The format a Qt reader says it will decode to; Format_Invalid when it does not say.
QImage::Format declaredFormat(QImageReader &reader);

// Sums and products that a hostile header could overflow saturate instead, and then fail the
// limit.
qint64 saturatingAdd(qint64 a, qint64 b);
qint64 saturatingMultiply(qint64 a, qint64 b);

} // namespace DecodeBudget
