#pragma once

#include <QtGlobal>

#include <memory>
#include <tiffio.h>

class QIODevice;

// Opens a libtiff handle on a client's callbacks, without memory mapping (every byte comes
// through read), with libtiff's messages silenced for this handle alone (Qt's TIFF plugin
// shares the library, so no global handler is touched) and each allocation libtiff makes for
// it capped at maxSingleAllocation (0: no cap). Null when libtiff refuses the file.
TIFF *openTiffClient(thandle_t client, TIFFReadWriteProc read, TIFFReadWriteProc write,
                     TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size, TIFFMapFileProc map,
                     TIFFUnmapFileProc unmap, qint64 maxSingleAllocation);

// A libtiff handle reading from a QIODevice, opened as openTiffClient opens it. Offsets are
// relative to the device position at open(); the device is never read beyond its end.
class TiffStream {
public:
    TiffStream() = default;
    TiffStream(const TiffStream &) = delete;
    TiffStream &operator=(const TiffStream &) = delete;

    // maxSingleAllocation caps each allocation libtiff makes for this handle (0: no cap).
    bool open(QIODevice *device, qint64 maxSingleAllocation);
    TIFF *handle() const { return tiff_.get(); }

private:
    // Bytes from the open position to the end of the device.
    qint64 size() const;
    static tmsize_t readProc(thandle_t stream, void *buffer, tmsize_t size);
    static tmsize_t writeProc(thandle_t stream, void *buffer, tmsize_t size);
    static toff_t seekProc(thandle_t stream, toff_t offset, int whence);
    static int closeProc(thandle_t stream);
    static toff_t sizeProc(thandle_t stream);
    static int mapProc(thandle_t stream, void **base, toff_t *size);
    static void unmapProc(thandle_t stream, void *base, toff_t size);

    struct Closer {
        void operator()(TIFF *tiff) const { TIFFClose(tiff); }
    };

    QIODevice *device_ = nullptr;
    qint64 start_ = 0;
    std::unique_ptr<TIFF, Closer> tiff_;
};
