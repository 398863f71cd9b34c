#include "tifflimits.h"

#include "decodebudget.h"

#include <limits>

namespace {

// The best compressors here (CCITT Group 4 on blank pages, LZMA, ZSTD) reach a few thousand
// pixels per stored byte; nothing legitimate comes near this.
constexpr double maxPixelsPerStoredByte = 65536.0;

// A grey picture comes out at one byte a pixel, anything else at four.
QImage::Format pictureFormat(const TiffLayout &layout) {
    return layout.isGrey() && layout.alphaSample < 0 ? QImage::Format_Grayscale8
                                                     : QImage::Format_ARGB32;
}

// Beside the picture a decode holds one decoded strip or tile (a buffer of our own or
// libtiff's) and, for a grey picture read through libtiff's RGBA interface, its four-byte
// raster.
qint64 workingBytes(const TiffLayout &layout) {
    using namespace DecodeBudget;
    const qint64 raster =
        pictureFormat(layout) == QImage::Format_Grayscale8
            ? saturatingMultiply(saturatingMultiply(layout.width, layout.height), 4)
            : 0;
    return saturatingAdd(tiffChunkBytes(layout), raster);
}

} // namespace

qint64 tiffBufferBudget(qint64 fileSize) {
    const qint64 budget = DecodeBudget::LimitBytes();
    const qint64 limit = budget > 0 ? budget : qint64(4) << 30;
    const double expanded = qMax(double(fileSize) * maxPixelsPerStoredByte, 16.0 * 1024 * 1024);
    return expanded < double(limit) ? qint64(expanded) : limit;
}

bool tiffImageSizeAcceptable(const TiffLayout &layout, qint64 fileSize) {
    if (layout.width > quint32(std::numeric_limits<int>::max()) ||
        layout.height > quint32(std::numeric_limits<int>::max()))
        return false;
    const double pixels = double(layout.width) * double(layout.height);
    const double imageBytes = pixels * 4.0;
    if (!DecodeBudget::allowsPicture(QSize(int(layout.width), int(layout.height)),
                                     pictureFormat(layout), workingBytes(layout)))
        return false;
    // QImage addresses its bytes with qsizetype; leave headroom for line padding.
    if (imageBytes > double(std::numeric_limits<qsizetype>::max() / 2))
        return false;

    if (layout.compression == COMPRESSION_NONE) {
        // Raw data holds at least one sample of every pixel.
        return pixels * double(layout.bitsPerSample) / 8.0 <= double(fileSize);
    }
    return pixels <= double(fileSize) * maxPixelsPerStoredByte;
}

qint64 tiffChunkBytes(const TiffLayout &layout) {
    using namespace DecodeBudget;
    const qint64 chunkPixels = layout.tiled
                                   ? saturatingMultiply(layout.tileWidth, layout.tileHeight)
                                   : saturatingMultiply(layout.width, layout.rowsPerStrip);
    return saturatingMultiply(chunkPixels,
                              (qint64(layout.samplesPerPixel) * layout.bitsPerSample + 7) / 8);
}
