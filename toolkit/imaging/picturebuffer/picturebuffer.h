#pragma once

#include <QImage>
#include <QSize>

#include <memory>
#include <thread>

// A buffer for a large picture that a reader fills in place, with a shared hold on its pixel
// block: the image keeps the block alive, and so does whoever else holds `pixels`.
struct PictureBuffer {
    QImage image;
    std::shared_ptr<uchar> pixels;
};

// A buffer on huge pages for a large picture, or a null image where a plain allocation by the
// reader is the better choice.
PictureBuffer pictureBuffer(const QSize &size, QImage::Format format, qint64 fileSize);

// Maps a block's pages on a second thread while the decoder fills it from the top, so that
// the decoder rarely waits for the kernel. The thread holds the block until it is done, so a
// reader that replaces the image instead of filling it frees nothing under the thread. Where
// no thread can be started, nothing is mapped ahead and the decoder faults the pages itself.
class Prefault {
public:
    Prefault(std::shared_ptr<uchar> pixels, qsizetype bytes);
    ~Prefault();
    Prefault(const Prefault &) = delete;
    Prefault &operator=(const Prefault &) = delete;

    bool started() const { return thread_.joinable(); }

private:
    std::thread thread_;
};
