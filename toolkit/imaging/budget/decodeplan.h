#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

// What one decode holds at once, as its reader states it before it allocates anything of the
// picture's size. While the reader decodes it holds the picture, its working buffers (its own
// and its library's) and the bytes of the file it keeps in memory. Those go when it is done;
// then the picture is brought into the display form, in place where its format allows and
// otherwise into a copy held beside it.
struct DecodePlan {
    // The picture the reader makes. An invalid size where the reader cannot tell before it
    // decodes: only Qt's own allocation limit would apply then, so the registry gives Qt's
    // readers (ICNS's) a size from the file or does not let them decode.
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    qint64 workingBytes = 0;
    qint64 fileBytes = 0;
    // The reader allocates its picture itself: one that cannot tell the picture's format before
    // it decodes is given no picture to fill, whose format could be the wrong one.
    bool allocatesPicture = false;

    bool knowsSize() const { return size.isValid(); }
    // Bytes of the picture, lines padded as QImage pads them; -1 when no such picture can exist.
    qint64 pictureBytes() const;
    // Bytes of the display copy: none for 32-bit pictures, which are converted in place.
    qint64 displayCopyBytes() const;
    // The most the decode holds at once: the picture beside the larger of its working buffers
    // with the file's bytes and the display copy. -1 when the plan is impossible (a negative
    // part, no such picture); saturates instead of overflowing.
    qint64 peakBytes() const;
};
