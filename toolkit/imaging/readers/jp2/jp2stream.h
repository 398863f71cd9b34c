#pragma once

#include <openjpeg.h>

#include <memory>

class QIODevice;

struct Jp2StreamDeleter {
    void operator()(opj_stream_t *stream) const { opj_stream_destroy(stream); }
};
using Jp2Stream = std::unique_ptr<opj_stream_t, Jp2StreamDeleter>;

// An OpenJPEG input stream over `device`, starting at its current position and ending at its
// end. The device must be seekable and outlive the stream.
Jp2Stream createJp2Stream(QIODevice *device);
