#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

class QImageReader;

// The decoders' memory budget: everything one decode holds at once (the reader's own buffers,
// its output picture and the copy made to show it) must fit within Qt's image allocation
// limit. Every reader asks here before it allocates anything of the picture's size.
namespace DecodeBudget {

// Sizes Qt's allocation limit, once, to half the physical memory unless the user set
// QT_IMAGEIO_MAXALLOC: a 100-megapixel photo opens, a hostile header that declares more fails
// before anything is allocated.
void ensureLimit();

// The limit in bytes; 0 when there is none.
qint64 LimitBytes();
// Whether a decode holding this many bytes at once, all its buffers together, stays within the
// limit. Negative byte counts (an overflow upstream) never do.
bool allows(qint64 bytes);

// Bytes a QImage of this size and format takes, lines padded as QImage pads them; -1 when no
// such image can exist.
qint64 pictureBytes(QSize size, QImage::Format format);
// Bytes the copy made to show a decoded picture adds while both exist: pictures in the shown
// formats (RGB32, premultiplied ARGB32) and other 32-bit ones, which Qt converts in place,
// need none; every other format is converted into a new 4-byte-a-pixel picture.
qint64 DisplayCopyBytes(QSize size, QImage::Format decoded);
// Whether a decode into a picture of this size and format stays within the limit, holding
// working bytes of its own beside the picture while it decodes (released before the picture
// is converted for display) and then the display copy.
bool allowsPicture(QSize size, QImage::Format decoded, qint64 workingBytes = 0);

// The format the reader says it will decode to; Format_Invalid when it does not say.
QImage::Format declaredFormat(QImageReader &reader);

// The picture format a Qt reader announces from the file's header; a reader that cannot tell
// before reading is taken at four bytes a pixel, as Qt's own limit takes it.
QImage::Format announcedFormat(QImageReader &reader);
// Whether reading with a Qt reader, holding its picture and working bytes of the reader's own,
// stays within the limit; true when the reader cannot tell the picture's size before reading
// (Qt's own check then applies).
bool allowsRead(QImageReader &reader, qint64 workingBytes = 0);

// Sums and products that a hostile header could overflow saturate instead, and then fail the
// limit.
qint64 saturatingAdd(qint64 a, qint64 b);
qint64 saturatingMultiply(qint64 a, qint64 b);

} // namespace DecodeBudget
