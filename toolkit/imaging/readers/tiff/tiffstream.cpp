#include "tiffstream.h"

#include <QIODevice>

namespace {

int ignoreMessage(TIFF *, void *, const char *, const char *, va_list) {
    return 1; // handled: libtiff must not fall back to its global handlers, which print
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions *options) const { TIFFOpenOptionsFree(options); }
};

} // namespace

TIFF *openTiffClient(thandle_t client, TIFFReadWriteProc read, TIFFReadWriteProc write,
                     TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size, TIFFMapFileProc map,
                     TIFFUnmapFileProc unmap, qint64 maxSingleAllocation) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ignoreMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreMessage, nullptr);
    if (maxSingleAllocation > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(maxSingleAllocation));
    // "m": no memory mapping.
    return TIFFClientOpenExt("image", "rm", client, read, write, seek, close, size, map, unmap,
                             options.get());
}

bool TiffStream::open(QIODevice *device, qint64 maxSingleAllocation) {
    tiff_.reset();
    if (!device || !device->isReadable() || device->isSequential())
        return false;
    device_ = device;
    start_ = device->pos();
    tiff_.reset(openTiffClient(this, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                               unmapProc, maxSingleAllocation));
    return tiff_ != nullptr;
}

qint64 TiffStream::size() const {
    return device_ ? qMax<qint64>(0, device_->size() - start_) : 0;
}

tmsize_t TiffStream::readProc(thandle_t stream, void *buffer, tmsize_t size) {
    auto *self = static_cast<TiffStream *>(stream);
    if (size <= 0)
        return 0;
    const qint64 got = self->device_->read(static_cast<char *>(buffer), size);
    return got < 0 ? tmsize_t(-1) : tmsize_t(got);
}

tmsize_t TiffStream::writeProc(thandle_t, void *, tmsize_t) {
    return -1;
}

toff_t TiffStream::seekProc(thandle_t stream, toff_t offset, int whence) {
    auto *self = static_cast<TiffStream *>(stream);
    const qint64 end = self->size();
    const qint64 current = self->device_->pos() - self->start_;
    // toff_t is unsigned: relative seeks arrive as wrapped negatives, so do the sum in unsigned
    // arithmetic and reject anything outside the stream before asking the device.
    toff_t target = offset;
    if (whence == SEEK_CUR)
        target = toff_t(current) + offset;
    else if (whence == SEEK_END)
        target = toff_t(end) + offset;
    else if (whence != SEEK_SET)
        return toff_t(-1);
    if (target > toff_t(end))
        return toff_t(-1);
    if (!self->device_->seek(self->start_ + qint64(target)))
        return toff_t(-1);
    return target;
}

int TiffStream::closeProc(thandle_t) {
    return 0; // the device belongs to the caller
}

toff_t TiffStream::sizeProc(thandle_t stream) {
    return toff_t(static_cast<TiffStream *>(stream)->size());
}

int TiffStream::mapProc(thandle_t, void **, toff_t *) {
    return 0;
}

void TiffStream::unmapProc(thandle_t, void *, toff_t) {}
