#include "tiffparallel.h"

#include "decodebudget.h"
#include "tifflayout.h"
#include "tifflimits.h"
#include "tiffstream.h"

#include <QColorSpace>
#include <QFileDevice>
#include <QImage>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace {

// Below this a second thread costs more than it saves.
constexpr qint64 PixelsPerThread = 1 << 20;

// The file's bytes for several libtiff handles at once: read with pread from the file's
// descriptor, which shares no offset between threads and, unlike a mapping, only fails a read
// when the file is cut short meanwhile; from a copy in memory for any other device.
class FileSource {
public:
    explicit FileSource(QIODevice *device) {
        auto *file = qobject_cast<QFileDevice *>(device);
        if (file && file->handle() >= 0) {
            fd_ = file->handle();
            size_ = file->size();
        } else if (!device->isSequential() && device->seek(0)) {
            copy_ = device->readAll();
            size_ = copy_.size();
        }
    }

    qint64 size() const { return size_; }
    // Bytes the decode holds for the file itself.
    qint64 heldBytes() const { return copy_.size(); }
    // Up to count bytes from offset into to; the number read, -1 on an error.
    qint64 read(qint64 offset, void *to, qint64 count) const {
        if (offset < 0 || count < 0)
            return -1;
        if (fd_ < 0) {
            const qint64 available = qBound<qint64>(0, size_ - offset, count);
            std::memcpy(to, copy_.constData() + offset, size_t(available));
            return available;
        }
        qint64 done = 0;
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

private:
    int fd_ = -1;
    QByteArray copy_;
    qint64 size_ = 0;
};

// One libtiff handle reading from the file's bytes, messages silenced for it alone.
class SourceTiff {
public:
    // Opened once every member is set: libtiff reads the header through readProc at once.
    SourceTiff(const FileSource &source, qint64 maxSingleAllocation) : source_(source) {
        tiff_ = openTiffClient(this, readProc, writeProc, seekProc, closeProc, sizeProc, mapProc,
                               unmapProc, maxSingleAllocation);
    }
    ~SourceTiff() {
        if (tiff_)
            TIFFClose(tiff_);
    }
    SourceTiff(const SourceTiff &) = delete;
    SourceTiff &operator=(const SourceTiff &) = delete;

    TIFF *handle() const { return tiff_; }

private:
    static SourceTiff *self(thandle_t handle) { return static_cast<SourceTiff *>(handle); }
    static tmsize_t readProc(thandle_t handle, void *buffer, tmsize_t size) {
        SourceTiff *t = self(handle);
        const qint64 count = t->source_.read(t->at_, buffer, qint64(size));
        if (count > 0)
            t->at_ += count;
        return tmsize_t(count);
    }
    static tmsize_t writeProc(thandle_t, void *, tmsize_t) { return -1; }
    static toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
        SourceTiff *t = self(handle);
        const qint64 base = whence == SEEK_CUR   ? t->at_
                            : whence == SEEK_END ? t->source_.size()
                                                 : 0;
        if (offset > toff_t(std::numeric_limits<qint64>::max() / 2))
            return toff_t(-1);
        const qint64 to = base + qint64(offset);
        if (to < 0)
            return toff_t(-1);
        t->at_ = to;
        return toff_t(to);
    }
    static int closeProc(thandle_t) { return 0; }
    static toff_t sizeProc(thandle_t handle) { return toff_t(self(handle)->source_.size()); }
    static int mapProc(thandle_t, void **, toff_t *) { return 0; }
    static void unmapProc(thandle_t, void *, toff_t) {}

    const FileSource &source_;
    TIFF *tiff_ = nullptr;
    qint64 at_ = 0;
};

bool isCommonLayout(TIFF *tiff, const TiffLayout &l) {
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK && l.samplesPerPixel == 1;
    const bool rgb = l.photometric == PHOTOMETRIC_RGB && l.samplesPerPixel == 3;
    return (grey || rgb) && l.bitsPerSample == 8 && l.sampleFormat == SAMPLEFORMAT_UINT &&
           !l.planar() && l.orientation == ORIENTATION_TOPLEFT &&
           l.compression != COMPRESSION_OJPEG && TIFFIsCODECConfigured(l.compression) &&
           !TIFFIsUpSampled(tiff);
}

// Uncompressed strips are read in bands of this many rows: a file written as one strip is
// then still read on several threads, through a small buffer.
constexpr quint32 RawBandRows = 64;

// A strip, a band of an uncompressed strip, or a tile: which of the file's strips or tiles it
// comes from and where it lies in the picture.
struct Chunk {
    quint32 strile = 0;
    quint32 firstRowInStrile = 0;
    quint32 x = 0;
    quint32 y = 0;
    quint32 columns = 0;
    quint32 rows = 0; // 0 for a band past the end of a short last strip
};

class ChunkGrid {
public:
    explicit ChunkGrid(const TiffLayout &l)
        : layout_(l), raw_(!l.tiled && l.compression == COMPRESSION_NONE),
          width_(l.tiled ? l.tileWidth : l.width),
          height_(l.tiled ? l.tileHeight
                  : raw_  ? std::min(l.rowsPerStrip, RawBandRows)
                          : l.rowsPerStrip),
          bandsPerStrip_(raw_ ? (l.rowsPerStrip + height_ - 1) / height_ : 1),
          across_((l.width + width_ - 1) / width_),
          down_(l.tiled ? (l.height + height_ - 1) / height_
                        : (l.height + l.rowsPerStrip - 1) / l.rowsPerStrip * bandsPerStrip_) {}

    // Read straight from the file rather than through libtiff's decoder.
    bool raw() const { return raw_; }
    quint64 count() const { return quint64(across_) * down_; }
    quint32 chunkWidth() const { return width_; }
    quint32 chunkHeight() const { return height_; }
    Chunk at(quint64 index) const {
        Chunk c;
        if (layout_.tiled) {
            c.strile = quint32(index);
            c.x = quint32(index % across_) * width_;
            c.y = quint32(index / across_) * height_;
            c.columns = std::min(width_, layout_.width - c.x);
            c.rows = std::min(height_, layout_.height - c.y);
            return c;
        }
        c.strile = quint32(index / bandsPerStrip_);
        c.firstRowInStrile = quint32(index % bandsPerStrip_) * height_;
        c.y = c.strile * layout_.rowsPerStrip + c.firstRowInStrile;
        c.columns = layout_.width;
        if (c.firstRowInStrile < layout_.rowsPerStrip && c.y < layout_.height)
            c.rows = std::min(
                {height_, layout_.rowsPerStrip - c.firstRowInStrile, layout_.height - c.y});
        return c;
    }

private:
    const TiffLayout &layout_;
    bool raw_;
    quint32 width_;
    quint32 height_;
    quint32 bandsPerStrip_;
    quint32 across_;
    quint32 down_;
};

// Expands one decoded chunk into the picture: grey rows as they are, RGB into RGB32.
void writeChunk(const uchar *decoded, quint64 rowBytes, const Chunk &c, QImage &picture) {
    const bool grey = picture.format() == QImage::Format_Grayscale8;
    for (quint32 r = 0; r < c.rows; ++r) {
        const uchar *from = decoded + r * rowBytes;
        uchar *line = picture.scanLine(int(c.y + r));
        if (grey) {
            std::memcpy(line + c.x, from, c.columns);
            continue;
        }
        auto *to = reinterpret_cast<QRgb *>(line) + c.x;
        for (quint32 x = 0; x < c.columns; ++x, from += 3)
            to[x] = qRgb(from[0], from[1], from[2]);
    }
}

// Decodes chunks taken in turn from a shared counter until none is left or one fails.
void decodeChunksOrFail(const FileSource &source, qint64 maxSingleAllocation, const ChunkGrid &grid,
                        std::atomic<quint64> &next, std::atomic<bool> &failed, QImage &picture) {
    const SourceTiff tiff(source, maxSingleAllocation);
    TIFF *t = tiff.handle();
    if (!t) {
        failed = true;
        return;
    }
    const bool tiled = TIFFIsTiled(t);
    const quint64 rowBytes = quint64(tiled ? TIFFTileRowSize(t) : TIFFScanlineSize(t));
    const tmsize_t chunkBytes = grid.raw() ? tmsize_t(rowBytes * grid.chunkHeight())
                                : tiled    ? TIFFTileSize(t)
                                           : TIFFStripSize(t);
    // Rows are read as the layout says they are stored: libtiff must agree.
    const quint64 samples = picture.format() == QImage::Format_Grayscale8 ? 1 : 3;
    if (rowBytes != quint64(grid.chunkWidth()) * samples || chunkBytes <= 0 ||
        quint64(chunkBytes) < rowBytes * grid.chunkHeight()) {
        failed = true;
        return;
    }
    std::vector<uchar> buffer(static_cast<size_t>(chunkBytes));
    for (quint64 index = next++; index < grid.count() && !failed; index = next++) {
        const Chunk c = grid.at(index);
        if (c.rows == 0)
            continue;
        const qint64 needed = qint64(rowBytes * c.rows);
        bool ok = false;
        if (grid.raw()) {
            // The band lies within its strip's stored bytes, which lie within the file.
            const quint64 start = TIFFGetStrileOffset(t, c.strile);
            const quint64 stored = TIFFGetStrileByteCount(t, c.strile);
            const quint64 from = quint64(c.firstRowInStrile) * rowBytes;
            const quint64 fileSize = quint64(source.size());
            ok = stored >= from + quint64(needed) && start <= fileSize &&
                 from + quint64(needed) <= fileSize - start &&
                 source.read(qint64(start + from), buffer.data(), needed) == needed;
        } else {
            const tmsize_t wanted = tmsize_t(rowBytes * (tiled ? grid.chunkHeight() : c.rows));
            ok = (tiled ? TIFFReadEncodedTile(t, c.strile, buffer.data(), wanted)
                        : TIFFReadEncodedStrip(t, c.strile, buffer.data(), wanted)) >= needed;
        }
        if (!ok) {
            failed = true;
            return;
        }
        writeChunk(buffer.data(), rowBytes, c, picture);
    }
}

// Runs on threads of its own: nothing may escape it.
void decodeChunks(const FileSource &source, qint64 maxSingleAllocation, const ChunkGrid &grid,
                  std::atomic<quint64> &next, std::atomic<bool> &failed, QImage &picture) {
    try {
        decodeChunksOrFail(source, maxSingleAllocation, grid, next, failed, picture);
    } catch (...) {
        failed = true;
    }
}

// Qt's TIFF reader gives the picture the file's colour profile where it is an RGB one.
void applyColourProfile(TIFF *tiff, QImage &picture) {
    quint32 size = 0;
    const void *data = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &data) || !data || size == 0)
        return;
    const QColorSpace space =
        QColorSpace::fromIccProfile(QByteArray(static_cast<const char *>(data), qsizetype(size)));
    if (space.isValid())
        picture.setColorSpace(space);
}

} // namespace

bool TiffParallelHandler::canRead() const {
    if (!device())
        return false;
    const QByteArray head = device()->peek(4);
    if (head != QByteArray("II*\0", 4) && head != QByteArray("MM\0*", 4))
        return false;
    setFormat("tiff");
    return true;
}

bool TiffParallelHandler::read(QImage *image) {
    if (!image || !canRead() || device()->pos() != 0)
        return false;
    const FileSource source(device());
    if (source.size() <= 0)
        return false;
    const qint64 maxSingleAllocation = tiffBufferBudget(source.size());
    const SourceTiff first(source, maxSingleAllocation);
    if (!first.handle())
        return false;
    const std::optional<TiffLayout> layout = readTiffLayout(first.handle());
    if (!layout || !isCommonLayout(first.handle(), *layout) ||
        !tiffImageSizeAcceptable(*layout, source.size()))
        return false;
    // A grey picture with a colour profile is left to Qt's reader and what it makes of one.
    quint32 profileSize = 0;
    const void *profile = nullptr;
    if (layout->photometric == PHOTOMETRIC_MINISBLACK &&
        TIFFGetField(first.handle(), TIFFTAG_ICCPROFILE, &profileSize, &profile))
        return false;

    const ChunkGrid grid(*layout);
    const qint64 pixels = qint64(layout->width) * layout->height;
    const int threads =
        int(std::clamp<qint64>(std::min<qint64>(pixels / PixelsPerThread, qint64(grid.count())), 1,
                               QThread::idealThreadCount()));
    const tmsize_t chunkBytes =
        grid.raw()      ? TIFFScanlineSize(first.handle()) * tmsize_t(grid.chunkHeight())
        : layout->tiled ? TIFFTileSize(first.handle())
                        : TIFFStripSize(first.handle());
    const QImage::Format format =
        layout->photometric == PHOTOMETRIC_RGB ? QImage::Format_RGB32 : QImage::Format_Grayscale8;
    const QSize size(int(layout->width), int(layout->height));
    using namespace DecodeBudget;
    if (chunkBytes <= 0 ||
        !allowsPicture(size, format,
                       saturatingAdd(source.heldBytes(), saturatingMultiply(chunkBytes, threads))))
        return false;
    QImage picture(size, format);
    if (picture.isNull())
        return false;

    std::atomic<quint64> next{0};
    std::atomic<bool> failed{false};
    {
        std::vector<std::jthread> workers;
        for (int i = 1; i < threads; ++i)
            workers.emplace_back(
                [&] { decodeChunks(source, maxSingleAllocation, grid, next, failed, picture); });
        decodeChunks(source, maxSingleAllocation, grid, next, failed, picture);
    }
    if (failed)
        return false;
    applyColourProfile(first.handle(), picture);
    *image = std::move(picture);
    return true;
}
