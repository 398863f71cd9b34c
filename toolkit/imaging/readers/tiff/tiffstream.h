#pragma once

#include "tiffmessages.h"

#include <QByteArray>
#include <QtGlobal>

#include <tiffio.h>

class QIODevice;

// Where a libtiff handle reads a file's bytes from, by offset, so that each handle keeps its own
// position.
class TiffSource {
public:
    virtual ~TiffSource() = default;
    virtual qint64 size() const = 0;
    // Up to count bytes from offset into to: how many were read, -1 on an error.
    virtual qint64 readAt(qint64 offset, void *to, qint64 count) const = 0;
};

// A seekable QIODevice, from the position it had when this was made; for one handle at a time.
class DeviceTiffSource : public TiffSource {
public:
    explicit DeviceTiffSource(QIODevice *device);
    bool isUsable() const { return usable_; }
    qint64 size() const override;
    qint64 readAt(qint64 offset, void *to, qint64 count) const override;

private:
    QIODevice *device_;
    qint64 start_ = 0;
    bool usable_ = false;
};

// The whole file from its start for handles on several threads at once: read with pread from a
// file's descriptor, which shares no offset between threads and, unlike a mapping, only fails a
// read when the file is cut short meanwhile; from a copy in memory for any other seekable device.
class SharedTiffSource : public TiffSource {
public:
    explicit SharedTiffSource(QIODevice *device);
    qint64 size() const override { return size_; }
    qint64 readAt(qint64 offset, void *to, qint64 count) const override;
    // What it holds of the file in memory.
    qint64 heldBytes() const { return copy_.size(); }

private:
    int fd_ = -1;
    QByteArray copy_;
    qint64 size_ = 0;
};

// A libtiff handle on a source, through the one set of client procedures every TIFF reader of
// ours uses: no memory mapping (every byte comes through the source), libtiff's messages routed
// as tiffmessages.h says, and each allocation libtiff makes for the handle capped at
// maxSingleAllocation (0: no cap). The source must outlive the handle.
class TiffHandle {
public:
    TiffHandle() = default;
    ~TiffHandle();
    TiffHandle(const TiffHandle &) = delete;
    TiffHandle &operator=(const TiffHandle &) = delete;

    // False when libtiff refuses the file; its reason is then lastError().
    bool open(const TiffSource &source, qint64 maxSingleAllocation);
    TIFF *get() const { return tiff_; }
    // The last error libtiff reported for this handle, empty when there was none.
    const QString &lastError() const { return messages_.lastError(); }

private:
    static tmsize_t readProc(thandle_t handle, void *buffer, tmsize_t size);
    static tmsize_t writeProc(thandle_t handle, void *buffer, tmsize_t size);
    static toff_t seekProc(thandle_t handle, toff_t offset, int whence);
    static int closeProc(thandle_t handle);
    static toff_t sizeProc(thandle_t handle);
    static int mapProc(thandle_t handle, void **base, toff_t *size);
    static void unmapProc(thandle_t handle, void *base, toff_t size);

    const TiffSource *source_ = nullptr;
    qint64 at_ = 0;
    TiffMessages messages_;
    TIFF *tiff_ = nullptr;
};
