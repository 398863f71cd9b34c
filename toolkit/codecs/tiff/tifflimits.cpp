#include "tifflimits.h"

#include <QImageReader>

#include <limits>

namespace {

// The best compressors here (CCITT Group 4 on blank pages, LZMA, ZSTD) reach a few thousand
// pixels per stored byte; nothing legitimate comes near this.
constexpr double maxPixelsPerStoredByte = 65536.0;

} // namespace

qint64 tiffBufferBudget(qint64 fileSize) {
    const qint64 limitMb = QImageReader::allocationLimit();
    const qint64 limit = limitMb > 0 ? limitMb * 1024 * 1024 : qint64(4) << 30;
    const double expanded = qMax(double(fileSize) * maxPixelsPerStoredByte, 16.0 * 1024 * 1024);
    return expanded < double(limit) ? qint64(expanded) : limit;
}

bool tiffImageSizeAcceptable(const TiffLayout &layout, qint64 fileSize) {
    if (layout.width > quint32(std::numeric_limits<int>::max()) ||
        layout.height > quint32(std::numeric_limits<int>::max()))
        return false;
    const double pixels = double(layout.width) * double(layout.height);
    const double imageBytes = pixels * 4.0;
    const qint64 limitMb = QImageReader::allocationLimit();
    if (limitMb > 0 && imageBytes > double(limitMb) * 1024.0 * 1024.0)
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
