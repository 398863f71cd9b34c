#include "tiffparallel.h"

#include "decodebudget.h"
#include "parallelwork.h"
#include "readerdescriptor.h"
#include "tifflayout.h"
#include "tifflimits.h"
#include "tiffstream.h"
#include "usablecores.h"

#include <QColorSpace>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <tiffio.h>
#include <vector>

namespace {

// Below this a second thread costs more than it saves.
constexpr qint64 PixelsPerThread = 1 << 20;

QString describe(const TiffLayout &l) {
    return QStringLiteral("%1-bit %2 of %3 samples a pixel, photometric %4, planar %5, "
                          "orientation %6, compression %7")
        .arg(l.bitsPerSample)
        .arg(l.sampleFormat == SAMPLEFORMAT_UINT
                 ? QStringLiteral("unsigned integers")
                 : QStringLiteral("samples of format %1").arg(l.sampleFormat))
        .arg(l.samplesPerPixel)
        .arg(l.photometric)
        .arg(l.planarConfig)
        .arg(l.orientation)
        .arg(l.compression);
}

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

// The picture's pixels, taken once: QImage::scanLine() is not for several threads at once.
struct PictureRows {
    uchar *bits;
    qsizetype bytesPerLine;
    bool grey;
};

// Expands one decoded chunk into the picture: grey rows as they are, RGB into RGB32.
void writeChunk(const uchar *decoded, quint64 rowBytes, const Chunk &c, const PictureRows &to) {
    for (quint32 r = 0; r < c.rows; ++r) {
        const uchar *from = decoded + r * rowBytes;
        uchar *line = to.bits + qsizetype(c.y + r) * to.bytesPerLine;
        if (to.grey) {
            std::memcpy(line + c.x, from, c.columns);
            continue;
        }
        auto *pixels = reinterpret_cast<QRgb *>(line) + c.x;
        for (quint32 x = 0; x < c.columns; ++x, from += 3)
            pixels[x] = qRgb(from[0], from[1], from[2]);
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

struct TiffParallelHandler::Decode {
    explicit Decode(QIODevice *device) : source(device) {}

    SharedTiffSource source;
    TiffHandle first;
    TiffLayout layout;
    std::optional<ChunkGrid> grid;
    qint64 maxSingleAllocation = 0;
    int threads = 1;

    std::atomic<quint64> next{0};
    std::atomic<bool> failed{false};
    std::mutex failureMutex;
    std::optional<DecodeFailure> failure;

    void failWith(DecodeFailure why) {
        failed = true;
        const std::lock_guard lock(failureMutex);
        if (!failure)
            failure = std::move(why);
    }

    // The bytes one thread's buffer takes for a chunk, as its handle reckons them; 0 when
    // libtiff disagrees with the layout.
    static tmsize_t chunkBytesOf(TIFF *t, const ChunkGrid &grid, quint64 rowBytes) {
        return grid.raw()       ? tmsize_t(rowBytes * grid.chunkHeight())
               : TIFFIsTiled(t) ? TIFFTileSize(t)
                                : TIFFStripSize(t);
    }

    // One thread's share: chunks taken in turn from the shared counter until none is left or
    // one fails, through a handle of its own.
    void decodeChunks(const PictureRows &picture) {
        TiffHandle tiff;
        if (!tiff.open(source, maxSingleAllocation)) {
            failWith(DecodeFailure::library(QStringLiteral("libtiff"), tiff.lastError()));
            return;
        }
        TIFF *t = tiff.get();
        const bool tiled = TIFFIsTiled(t);
        const quint64 rowBytes = quint64(tiled ? TIFFTileRowSize(t) : TIFFScanlineSize(t));
        const tmsize_t chunkBytes = chunkBytesOf(t, *grid, rowBytes);
        // Rows are read as the layout says they are stored: libtiff must agree.
        const quint64 samples = picture.grey ? 1 : 3;
        if (rowBytes != quint64(grid->chunkWidth()) * samples || chunkBytes <= 0 ||
            quint64(chunkBytes) < rowBytes * grid->chunkHeight()) {
            failWith(DecodeFailure::damaged(-1, QStringLiteral("its rows are not as it says")));
            return;
        }
        std::vector<uchar> buffer(static_cast<size_t>(chunkBytes));
        for (quint64 index = next++; index < grid->count() && !failed; index = next++) {
            const Chunk c = grid->at(index);
            if (c.rows == 0)
                continue;
            const qint64 needed = qint64(rowBytes * c.rows);
            const quint64 start = TIFFGetStrileOffset(t, c.strile);
            bool ok = false;
            if (grid->raw()) {
                // The band lies within its strip's stored bytes, which lie within the file.
                const quint64 stored = TIFFGetStrileByteCount(t, c.strile);
                const quint64 from = quint64(c.firstRowInStrile) * rowBytes;
                const quint64 fileSize = quint64(source.size());
                ok = stored >= from + quint64(needed) && start <= fileSize &&
                     from + quint64(needed) <= fileSize - start &&
                     source.readAt(qint64(start + from), buffer.data(), needed) == needed;
            } else {
                const tmsize_t wanted = tmsize_t(rowBytes * (tiled ? grid->chunkHeight() : c.rows));
                ok = (tiled ? TIFFReadEncodedTile(t, c.strile, buffer.data(), wanted)
                            : TIFFReadEncodedStrip(t, c.strile, buffer.data(), wanted)) >= needed;
            }
            if (!ok) {
                const QString what =
                    tiff.lastError().isEmpty()
                        ? QStringLiteral("%1 %2 cannot be read")
                              .arg(tiled ? QStringLiteral("tile") : QStringLiteral("strip"))
                              .arg(c.strile)
                        : tiff.lastError();
                failWith(DecodeFailure::damaged(qint64(start), what));
                return;
            }
            writeChunk(buffer.data(), rowBytes, c, picture);
        }
    }
};

TiffParallelHandler::TiffParallelHandler() = default;
TiffParallelHandler::~TiffParallelHandler() = default;

bool TiffParallelHandler::canRead() const {
    if (!device())
        return false;
    const QByteArray head = device()->peek(4);
    if (head != QByteArray("II*\0", 4) && head != QByteArray("MM\0*", 4))
        return false;
    setFormat("tiff");
    return true;
}

bool TiffParallelHandler::plan(DecodePlan &plan) {
    if (!canRead())
        return fail(DecodeFailure::notThisFormat(QStringLiteral("TIFF")));
    if (device()->pos() != 0)
        return fail(DecodeFailure::unsupported(QStringLiteral("a TIFF inside another file")));
    decode_ = std::make_unique<Decode>(device());
    Decode &d = *decode_;
    if (d.source.size() <= 0)
        return fail(DecodeFailure::unsupported(QStringLiteral("a TIFF stream that cannot seek")));
    d.maxSingleAllocation = tiffBufferBudget(d.source.size());
    if (!d.first.open(d.source, d.maxSingleAllocation))
        return fail(DecodeFailure::library(QStringLiteral("libtiff"), d.first.lastError()));
    TIFF *tiff = d.first.get();
    const std::optional<TiffLayout> layout = readTiffLayout(tiff);
    if (!layout)
        return fail(DecodeFailure::damaged(-1, QStringLiteral("no usable size or layout")));
    d.layout = *layout;
    if (!isCommonLayout(tiff, d.layout))
        return fail(DecodeFailure::unsupported(describe(d.layout)));
    if (const std::optional<DecodeFailure> why = tiffImplausibility(d.layout, d.source.size()))
        return fail(*why);
    // A grey picture with a colour profile is left to Qt's reader and what it makes of one.
    quint32 profileSize = 0;
    const void *profile = nullptr;
    if (d.layout.photometric == PHOTOMETRIC_MINISBLACK &&
        TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile))
        return fail(DecodeFailure::unsupported(QStringLiteral("grey with a colour profile")));

    d.grid.emplace(d.layout);
    const qint64 pixels = qint64(d.layout.width) * d.layout.height;
    d.threads = int(std::clamp<qint64>(
        std::min<qint64>(pixels / PixelsPerThread, qint64(d.grid->count())), 1, usableCores()));
    const quint64 rowBytes =
        quint64(d.layout.tiled ? TIFFTileRowSize(tiff) : TIFFScanlineSize(tiff));
    const tmsize_t chunkBytes = Decode::chunkBytesOf(tiff, *d.grid, rowBytes);
    if (chunkBytes <= 0)
        return fail(DecodeFailure::damaged(-1, QStringLiteral("its strips or tiles have no size")));
    // Each thread holds its buffer and, for compressed data, libtiff's copy of a stored chunk.
    using namespace DecodeBudget;
    const qint64 stored =
        d.layout.compression == COMPRESSION_NONE ? 0 : qMin<qint64>(chunkBytes, d.source.size());
    plan.size = QSize(int(d.layout.width), int(d.layout.height));
    plan.format =
        d.layout.photometric == PHOTOMETRIC_RGB ? QImage::Format_RGB32 : QImage::Format_Grayscale8;
    plan.workingBytes = saturatingMultiply(saturatingAdd(chunkBytes, stored), d.threads);
    plan.fileBytes = d.source.heldBytes();
    return true;
}

bool TiffParallelHandler::decode(QImage &target) {
    if (!decode_ || !decode_->grid)
        return fail(DecodeFailure::damaged(-1, QStringLiteral("no plan to decode by")));
    Decode &d = *decode_;
    const QSize size(int(d.layout.width), int(d.layout.height));
    const QImage::Format format =
        d.layout.photometric == PHOTOMETRIC_RGB ? QImage::Format_RGB32 : QImage::Format_Grayscale8;
    if (target.size() != size || target.format() != format)
        target = QImage(size, format);
    if (target.isNull())
        return fail(DecodeFailure::noMemory(QStringLiteral("the picture")));
    const PictureRows rows{target.bits(), target.bytesPerLine(),
                           format == QImage::Format_Grayscale8};
    // Each task is one thread's share of the chunks; one that finds none left ends at once.
    runInParallel(d.threads, d.threads, [&](int) {
        try {
            d.decodeChunks(rows);
        } catch (const std::bad_alloc &) {
            d.failWith(DecodeFailure::noMemory(QStringLiteral("a strip or tile buffer")));
        }
    });
    if (d.failed)
        return fail(d.failure.value_or(DecodeFailure::damaged(-1, QString())));
    applyColourProfile(d.first.get(), target);
    return true;
}

ReaderDescriptor tiffParallelReader() {
    return describeHandler<TiffParallelHandler>(QStringLiteral("our threaded TIFF reader"),
                                                {QStringLiteral(".tif")});
}
