/*
 * Feeds libtiff from a Qt device, a file descriptor or a copy in memory. A handle gives libtiff
 * its own address as the client pointer, so it must stay in place while open. Reads and seeks come
 * back through the static procedures, which keep the position in the handle and ask the source for
 * bytes by offset.
 */
#include "tiffstream.h"

#include <QFileDevice>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {
struct OptionsDeleter {
    void operator()(TIFFOpenOptions *options) const { TIFFOpenOptionsFree(options); }
};
} // namespace

DeviceTiffSource::DeviceTiffSource(QIODevice *device) : device_(device) {
    // libtiff jumps about in a file, so a sequential device is refused; such a source has size 0
    // and its reads return -1.
    usable_ = device && device->isReadable() && !device->isSequential();
    if (usable_)
        start_ = device->pos();
}

qint64 DeviceTiffSource::size() const {
    return usable_ ? qMax<qint64>(0, device_->size() - start_) : 0;
}

qint64 DeviceTiffSource::readAt(qint64 offset, void *to, qint64 count) const {
    if (!usable_ || offset < 0 || count < 0)
        return -1;
    if (device_->pos() != start_ + offset && !device_->seek(start_ + offset))
        return -1;
    return device_->read(static_cast<char *>(to), count);
}

SharedTiffSource::SharedTiffSource(QIODevice *device) {
    auto *file = qobject_cast<QFileDevice *>(device);
    if (file && file->handle() >= 0) {
        // The descriptor is borrowed: the device must stay open as long as this source is read.
        // The size is taken once here and not refreshed.
        fd_ = file->handle();
        size_ = file->size();
    } else if (device && !device->isSequential() && device->seek(0)) {
        copy_ = device->readAll();
        size_ = copy_.size();
    }
}

qint64 SharedTiffSource::readAt(qint64 offset, void *to, qint64 count) const {
    if (offset < 0 || count < 0)
        return -1;
    if (fd_ < 0) {
        // With 100 bytes held, 20 asked at offset 90 give 10; an offset past the end gives 0.
        const qint64 available = qBound<qint64>(0, size_ - offset, count);
        std::memcpy(to, copy_.constData() + offset, size_t(available));
        return available;
    }
    qint64 done = 0;
    // pread may return fewer bytes than asked, so it is repeated until the count is met or the
    // file ends. An error discards the count read before it.
    while (done < count) {
        const ssize_t got =
            ::pread(fd_, static_cast<char *>(to) + done, size_t(count - done), offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

TiffHandle::~TiffHandle() {
    if (tiff_)
        TIFFClose(tiff_);
}

bool TiffHandle::open(const TiffSource &source, qint64 maxSingleAllocation) {
    if (tiff_)
        TIFFClose(tiff_);
    // Cleared before the early return below, or the destructor would close the old handle again.
    tiff_ = nullptr;
    source_ = &source;
    at_ = 0;
    const std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options)
        return false;
    routeTiffHandleMessages(options.get(), &messages_);
    if (maxSingleAllocation > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(maxSingleAllocation));
    // "m": no memory mapping.
    tiff_ = TIFFClientOpenExt("image", "rm", this, readProc, writeProc, seekProc, closeProc,
                              sizeProc, mapProc, unmapProc, options.get());
    return tiff_ != nullptr;
}

tmsize_t TiffHandle::readProc(thandle_t handle, void *buffer, tmsize_t size) {
    auto *self = static_cast<TiffHandle *>(handle);
    if (size <= 0)
        return 0;
    const qint64 got = self->source_->readAt(self->at_, buffer, qint64(size));
    if (got > 0)
        self->at_ += got;
    return got < 0 ? tmsize_t(-1) : tmsize_t(got);
}

tmsize_t TiffHandle::writeProc(thandle_t, void *, tmsize_t) {
    return -1;
}

toff_t TiffHandle::seekProc(thandle_t handle, toff_t offset, int whence) {
    auto *self = static_cast<TiffHandle *>(handle);
    const qint64 end = self->source_->size();
    // toff_t is unsigned: relative seeks arrive as wrapped negatives, so the sum is done in
    // unsigned arithmetic and anything outside the file is refused.
    toff_t target = offset;
    // At 100, a seek of -20 arrives as 2^64 - 20 and the sum wraps to 80. From 10 it would wrap to
    // a huge value, which the test below refuses.
    if (whence == SEEK_CUR)
        target = toff_t(self->at_) + offset;
    else if (whence == SEEK_END)
        target = toff_t(end) + offset;
    else if (whence != SEEK_SET)
        return toff_t(-1);
    // The end itself is allowed; a read there gets 0 bytes.
    if (target > toff_t(end))
        return toff_t(-1);
    self->at_ = qint64(target);
    return target;
}

int TiffHandle::closeProc(thandle_t) {
    return 0; // the source belongs to the caller
}

toff_t TiffHandle::sizeProc(thandle_t handle) {
    return toff_t(static_cast<TiffHandle *>(handle)->source_->size());
}

int TiffHandle::mapProc(thandle_t, void **, toff_t *) {
    // 0 says that nothing was mapped, which leaves libtiff to read through readProc.
    return 0;
}

void TiffHandle::unmapProc(thandle_t, void *, toff_t) {}
