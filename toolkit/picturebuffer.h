#pragma once

#include <QImage>
#include <QSize>

#include <thread>

// A buffer for a large picture that a reader fills in place, or a null image where a plain
// allocation by the reader is the better choice.
QImage pictureBuffer(const QSize &size, QImage::Format format, qint64 fileSize);

// Maps a buffer's pages on a second thread while the decoder fills it from the top, so that
// the decoder rarely waits for the kernel. Populating never changes what is already written,
// and on a range that is no longer mapped it only fails.
class Prefault {
public:
    Prefault(uchar *data, qsizetype bytes);
    ~Prefault();
    Prefault(const Prefault &) = delete;
    Prefault &operator=(const Prefault &) = delete;

private:
    std::thread thread_;
};
