/*
 * Decodes common TIFF pictures on several threads and turns down other layouts before decoding any
 * pixel. read() maps or loads the file once and opens a first libtiff handle on it to learn the
 * layout and check sizes and memory. It then allocates the picture and starts workers, each with a
 * libtiff handle of its own over the same bytes. Workers draw chunk numbers from one atomic
 * counter, and chunks do not overlap in the picture. A failure in one sets a shared flag, and
 * read() then gives up the whole picture.
 */
#include "tiffparallel.h"

#include "decodebudget.h"
#include "tifflayout.h"
#include "tifflimits.h"

#include <QColorSpace>
#include <QFileDevice>
#include <QImage>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <tiffio.h>
#include <vector>

namespace {

// Below this a second thread costs more than it saves.
constexpr qint64 PixelsPerThread = 1 << 20;

// Returning 1 tells libtiff the message is dealt with, so the process-wide handlers are not called
// as well.
int ignoreMessage(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}

// The file's bytes as libtiff reads them: mapped where the device is a file, else read in.
class FileBytes {
public:
    // data_ stays null when the device can neither be mapped nor rewound, and read() takes that as
    // a refusal. Mapping needs a file at position 0 with a known size; otherwise a seekable device
    // is copied whole into memory.
    explicit FileBytes(QIODevice *device) {
        auto *file = qobject_cast<QFileDevice *>(device);
        const qint64 size = device->size();
        if (file && device->pos() == 0 && size > 0)
            mapped_ = file->map(0, size);
        if (mapped_) {
            data_ = mapped_;
            size_ = size;
            file_ = file;
        } else if (!device->isSequential() && device->seek(0)) {
            copy_ = device->readAll();
            data_ = reinterpret_cast<const uchar *>(copy_.constData());
            size_ = copy_.size();
        }
    }
    ~FileBytes() {
        if (mapped_)
            file_->unmap(mapped_);
    }
    FileBytes(const FileBytes &) = delete;
    FileBytes &operator=(const FileBytes &) = delete;

    const uchar *data() const { return data_; }
    qint64 size() const { return size_; }
    // Bytes the decode holds for the file itself (a mapping is the page cache's).
    qint64 heldBytes() const { return copy_.size(); }

private:
    QFileDevice *file_ = nullptr;
    uchar *mapped_ = nullptr;
    QByteArray copy_;
    const uchar *data_ = nullptr;
    qint64 size_ = 0;
};

// One libtiff handle reading from the file's bytes, messages silenced for it alone.
class MemoryTiff {
public:
    // Passes this to libtiff as the client handle, so the object must stay at its address while
    // tiff_ is open. tiff_ stays null if the options or the open fail, so handle() must be
    // checked.
    MemoryTiff(const FileBytes &bytes, qint64 maxSingleAllocation) : bytes_(bytes) {
        TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
        if (!options)
            return;
        TIFFOpenOptionsSetErrorHandlerExtR(options, ignoreMessage, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreMessage, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(maxSingleAllocation));
        tiff_ = TIFFClientOpenExt("image", "r", this, readProc, writeProc, seekProc, closeProc,
                                  sizeProc, mapProc, unmapProc, options);
        TIFFOpenOptionsFree(options);
    }
    ~MemoryTiff() {
        if (tiff_)
            TIFFClose(tiff_);
    }
    MemoryTiff(const MemoryTiff &) = delete;
    MemoryTiff &operator=(const MemoryTiff &) = delete;

    TIFF *handle() const { return tiff_; }

private:
    static MemoryTiff *self(thandle_t handle) { return static_cast<MemoryTiff *>(handle); }
    static tmsize_t readProc(thandle_t handle, void *buffer, tmsize_t size) {
        MemoryTiff *t = self(handle);
        // Clamps to what is left: with 100 bytes and at_ 90, a request for 20 gives 10, and a
        // position past the end gives 0.
        const qint64 count = qBound<qint64>(0, t->bytes_.size() - t->at_, qint64(size));
        std::memcpy(buffer, t->bytes_.data() + t->at_, size_t(count));
        t->at_ += count;
        return tmsize_t(count);
    }
    static tmsize_t writeProc(thandle_t, void *, tmsize_t) { return -1; }
    static toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
        MemoryTiff *t = self(handle);
        const qint64 base = whence == SEEK_CUR ? t->at_ : whence == SEEK_END ? t->bytes_.size() : 0;
        const qint64 to = base + qint64(offset);
        if (offset > toff_t(std::numeric_limits<qint64>::max()) || to < 0)
            return toff_t(-1);
        t->at_ = to;
        return toff_t(to);
    }
    static int closeProc(thandle_t) { return 0; }
    static toff_t sizeProc(thandle_t handle) { return toff_t(self(handle)->bytes_.size()); }
    static int mapProc(thandle_t handle, void **base, toff_t *size) {
        *base = const_cast<uchar *>(self(handle)->bytes_.data());
        *size = toff_t(self(handle)->bytes_.size());
        return 1;
    }
    static void unmapProc(thandle_t, void *, toff_t) {}

    const FileBytes &bytes_;
    TIFF *tiff_ = nullptr;
    qint64 at_ = 0;
};

bool isCommonLayout(TIFF *tiff, const TiffLayout &l) {
    // The limits match what writeChunk can copy: interleaved 8-bit samples, one or three per
    // pixel, with rows stored from the top and pixels from the left. The codec must also be built
    // into libtiff.
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK && l.samplesPerPixel == 1;
    const bool rgb = l.photometric == PHOTOMETRIC_RGB && l.samplesPerPixel == 3;
    return (grey || rgb) && l.bitsPerSample == 8 && l.sampleFormat == SAMPLEFORMAT_UINT &&
           !l.planar() && l.orientation == ORIENTATION_TOPLEFT &&
           l.compression != COMPRESSION_OJPEG && TIFFIsCODECConfigured(l.compression) &&
           !TIFFIsUpSampled(tiff);
}

// A strip or a tile: where it lies in the picture.
struct Chunk {
    quint32 x = 0;
    quint32 y = 0;
    quint32 columns = 0;
    quint32 rows = 0;
};

class ChunkGrid {
public:
    // Strips are treated as a grid one column wide. Counts round up: a width of 1000 with tiles of
    // 256 gives (1000 + 255) / 256 = 4 across. Chunk width and height are divisors and must not be
    // zero, and the layout is held by reference, so it must outlive the grid.
    explicit ChunkGrid(const TiffLayout &l)
        : width_(l.tiled ? l.tileWidth : l.width), height_(l.tiled ? l.tileHeight : l.rowsPerStrip),
          across_((l.width + width_ - 1) / width_), down_((l.height + height_ - 1) / height_),
          layout_(l) {}

    quint64 count() const { return quint64(across_) * down_; }
    quint32 chunkWidth() const { return width_; }
    quint32 chunkHeight() const { return height_; }
    // Numbers run along each row, then down, as libtiff numbers strips and tiles. In the grid of 4
    // across, index 3 lies at x 768 and keeps 1000 - 768 = 232 columns, so the padding of an edge
    // tile is not drawn. index must be below count().
    Chunk at(quint64 index) const {
        Chunk c;
        c.x = quint32(index % across_) * width_;
        c.y = quint32(index / across_) * height_;
        c.columns = std::min(width_, layout_.width - c.x);
        c.rows = std::min(height_, layout_.height - c.y);
        return c;
    }

private:
    quint32 width_;
    quint32 height_;
    quint32 across_;
    quint32 down_;
    const TiffLayout &layout_;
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
void decodeChunksOrFail(const FileBytes &bytes, qint64 maxSingleAllocation, const ChunkGrid &grid,
                        std::atomic<quint64> &next, std::atomic<bool> &failed, QImage &picture) {
    const MemoryTiff tiff(bytes, maxSingleAllocation);
    TIFF *t = tiff.handle();
    if (!t) {
        failed = true;
        return;
    }
    const bool tiled = TIFFIsTiled(t);
    const tmsize_t chunkBytes = tiled ? TIFFTileSize(t) : TIFFStripSize(t);
    const quint64 rowBytes = quint64(tiled ? TIFFTileRowSize(t) : TIFFScanlineSize(t));
    // Rows are read as the layout says they are stored: libtiff must agree.
    const quint64 samples = picture.format() == QImage::Format_Grayscale8 ? 1 : 3;
    // Guards the pointer steps in writeChunk: RGB tiles of 256 by 256 must report 768 bytes a row
    // and at least 196608 a tile, or the decode is given up.
    if (rowBytes != quint64(grid.chunkWidth()) * samples ||
        quint64(chunkBytes) < rowBytes * grid.chunkHeight()) {
        failed = true;
        return;
    }
    std::vector<uchar> buffer(static_cast<size_t>(chunkBytes));
    for (quint64 index = next++; index < grid.count() && !failed; index = next++) {
        const Chunk c = grid.at(index);
        // A tile is stored at full size even at the edge, but the last strip holds only the rows
        // left: 100 rows in strips of 64 leave 36.
        const tmsize_t wanted = tmsize_t(rowBytes * (tiled ? grid.chunkHeight() : c.rows));
        const tmsize_t got = tiled ? TIFFReadEncodedTile(t, quint32(index), buffer.data(), wanted)
                                   : TIFFReadEncodedStrip(t, quint32(index), buffer.data(), wanted);
        // libtiff returns -1 on error; the signed comparison catches that as well as a short
        // chunk.
        if (got < tmsize_t(rowBytes * c.rows)) {
            failed = true;
            return;
        }
        writeChunk(buffer.data(), rowBytes, c, picture);
    }
}

// Runs on threads of its own: nothing may escape it.
void decodeChunks(const FileBytes &bytes, qint64 maxSingleAllocation, const ChunkGrid &grid,
                  std::atomic<quint64> &next, std::atomic<bool> &failed, QImage &picture) {
    try {
        // The buffer allocation can throw, and an exception leaving a thread's function would end
        // the program; here it becomes an ordinary failure.
        decodeChunksOrFail(bytes, maxSingleAllocation, grid, next, failed, picture);
    } catch (...) {
        failed = true;
    }
}

// Qt's TIFF reader gives the picture the file's colour profile where it is an RGB one.
void applyColourProfile(TIFF *tiff, QImage &picture) {
    // The profile bytes belong to the libtiff handle, so it must still be open here. A profile Qt
    // cannot parse leaves the picture unchanged.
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
    // peek does not move the position, which read() requires to be 0. The explicit length of 4
    // keeps the zero byte in the comparison.
    const QByteArray head = device()->peek(4);
    if (head != QByteArray("II*\0", 4) && head != QByteArray("MM\0*", 4))
        return false;
    setFormat("tiff");
    return true;
}

bool TiffParallelHandler::read(QImage *image) {
    if (!image || !canRead() || device()->pos() != 0)
        return false;
    const FileBytes bytes(device());
    if (!bytes.data())
        return false;
    const qint64 maxSingleAllocation = tiffBufferBudget(bytes.size());
    const MemoryTiff first(bytes, maxSingleAllocation);
    if (!first.handle())
        return false;
    const std::optional<TiffLayout> layout = readTiffLayout(first.handle());
    if (!layout || !isCommonLayout(first.handle(), *layout) ||
        !tiffImageSizeAcceptable(*layout, bytes.size()))
        return false;
    // A grey picture with a colour profile is left to Qt's reader and what it makes of one.
    quint32 profileSize = 0;
    const void *profile = nullptr;
    if (layout->photometric == PHOTOMETRIC_MINISBLACK &&
        TIFFGetField(first.handle(), TIFFTAG_ICCPROFILE, &profileSize, &profile))
        return false;

    const ChunkGrid grid(*layout);
    const qint64 pixels = qint64(layout->width) * layout->height;
    // One thread per full PixelsPerThread, but no more than there are chunks or logical cores:
    // 4000 by 3000 pixels give 12000000 / 1048576 = 11, cut to 8 where the ideal count is 8. A
    // small picture gives 0, raised to 1.
    const int threads =
        int(std::clamp<qint64>(std::min<qint64>(pixels / PixelsPerThread, qint64(grid.count())), 1,
                               QThread::idealThreadCount()));
    const tmsize_t chunkBytes =
        layout->tiled ? TIFFTileSize(first.handle()) : TIFFStripSize(first.handle());
    const QImage::Format format =
        layout->photometric == PHOTOMETRIC_RGB ? QImage::Format_RGB32 : QImage::Format_Grayscale8;
    const QSize size(int(layout->width), int(layout->height));
    using namespace DecodeBudget;
    // Counts the picture, the file's bytes when copied, and one chunk buffer per thread, since
    // these are held at the same time.
    if (chunkBytes <= 0 ||
        !AllowsPicture(size, format,
                       SaturatingAdd(bytes.heldBytes(), SaturatingMultiply(chunkBytes, threads))))
        return false;
    QImage picture(size, format);
    if (picture.isNull())
        return false;

    std::atomic<quint64> next{0};
    std::atomic<bool> failed{false};
    {
        // The calling thread takes a share too, so the loop starts at 1. Leaving the block joins
        // the jthreads, so failed is final and no worker touches picture when it is checked below.
        std::vector<std::jthread> workers;
        for (int i = 1; i < threads; ++i)
            workers.emplace_back(
                [&] { decodeChunks(bytes, maxSingleAllocation, grid, next, failed, picture); });
        decodeChunks(bytes, maxSingleAllocation, grid, next, failed, picture);
    }
    if (failed)
        return false;
    applyColourProfile(first.handle(), picture);
    *image = std::move(picture);
    return true;
}
