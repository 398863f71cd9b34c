/*
 * Lets OpenJPEG read a QIODevice through callbacks. The device's position at creation becomes
 * stream offset 0, and the stream frees its source record on destruction but leaves the device
 * alone.
 */
#include "jp2stream.h"

#include <QIODevice>

namespace {

struct StreamSource {
    QIODevice *device;
    qint64 start;
};

OPJ_SIZE_T readBytes(void *buffer, OPJ_SIZE_T count, void *userData) {
    auto *source = static_cast<StreamSource *>(userData);
    const qint64 got = source->device->read(static_cast<char *>(buffer), qint64(count));
    // OpenJPEG takes -1 as the end of the data, so a read of 0 bytes must not be passed on as 0.
    return got > 0 ? OPJ_SIZE_T(got) : OPJ_SIZE_T(-1);
}

OPJ_OFF_T skipBytes(OPJ_OFF_T count, void *userData) {
    auto *source = static_cast<StreamSource *>(userData);
    // The count is relative and may be negative; a target before start would leave the stream's
    // own range.
    const qint64 target = source->device->pos() + count;
    if (target < source->start || !source->device->seek(target))
        return -1;
    return count;
}

OPJ_BOOL seekTo(OPJ_OFF_T offset, void *userData) {
    auto *source = static_cast<StreamSource *>(userData);
    return offset >= 0 && source->device->seek(source->start + offset) ? OPJ_TRUE : OPJ_FALSE;
}

void freeSource(void *userData) {
    delete static_cast<StreamSource *>(userData);
}

} // namespace

Jp2Stream createJp2Stream(QIODevice *device) {
    Jp2Stream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    if (!stream)
        return stream;
    auto *source = new StreamSource{device, device->pos()};
    opj_stream_set_user_data(stream.get(), source, freeSource);
    // The length counts from start: a 1000-byte device standing at 200 gives 800.
    opj_stream_set_user_data_length(stream.get(),
                                    OPJ_UINT64(qMax<qint64>(0, device->size() - source->start)));
    opj_stream_set_read_function(stream.get(), readBytes);
    opj_stream_set_skip_function(stream.get(), skipBytes);
    opj_stream_set_seek_function(stream.get(), seekTo);
    return stream;
}
