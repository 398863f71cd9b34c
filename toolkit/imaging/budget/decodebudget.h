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

// Reads the memory the process may use (processlimits.h: the physical memory, its cgroups'
// limits less what their tasks hold, RLIMIT_AS and RLIMIT_DATA) and takes half of it as the
// budget, at each load: a 100-megapixel photo opens, a hostile header that declares more fails
// before anything is allocated. Qt's allocation limit follows it unless the user set
// QT_IMAGEIO_MAXALLOC or a caller set the limit.
void ensureLimit();

// The budget in bytes: half the memory the process may use, lowered by Qt's allocation limit
// where the user or a caller set one (a limit of 0, Qt's "none", keeps it). Before the first
// ensureLimit(), Qt's limit alone; 0 when there is none.
qint64 LimitBytes();

// Half of memoryBytes, lowered to qtLimitMb where that is above 0.
qint64 budgetWithin(qint64 memoryBytes, int qtLimitMb);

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
