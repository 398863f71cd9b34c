/*
 * Checks a TIFF's declared measures against the size of its file and reckons the memory that
 * decoding takes, all from a TiffLayout and without touching pixels. Plausibility is tested in
 * double, where huge products cannot wrap, and the byte counts use saturating arithmetic for the
 * same reason.
 */
#include "tifflimits.h"

#include "decodebudget.h"

#include <limits>

namespace {

// The best compressors here (CCITT Group 4 on blank pages, LZMA, ZSTD) reach a few thousand
// pixels per stored byte; nothing legitimate comes near this.
constexpr double maxPixelsPerStoredByte = 65536.0;

} // namespace

qint64 tiffBufferBudget(qint64 fileSize) {
    const qint64 budget = DecodeBudget::LimitBytes();
    const qint64 limit = budget > 0 ? budget : qint64(4) << 30;
    // The floor of 16 MiB serves tiny files: 100 bytes would allow only 6,553,600, while 1 KiB
    // already allows 64 MiB.
    const double expanded = qMax(double(fileSize) * maxPixelsPerStoredByte, 16.0 * 1024 * 1024);
    // Compared as double first, so the cast back only sees values below the limit.
    return expanded < double(limit) ? qint64(expanded) : limit;
}

std::optional<DecodeFailure> tiffImplausibility(const TiffLayout &layout, qint64 fileSize) {
    const QString declared = QStringLiteral("%1 x %2 pixels").arg(layout.width).arg(layout.height);
    if (layout.width > quint32(std::numeric_limits<int>::max()) ||
        layout.height > quint32(std::numeric_limits<int>::max()))
        return DecodeFailure::unsupported(declared + QStringLiteral(", more than a picture holds"));
    const double pixels = double(layout.width) * double(layout.height);
    // QImage addresses its bytes with qsizetype; leave headroom for line padding.
    if (pixels * 4.0 > double(std::numeric_limits<qsizetype>::max() / 2))
        return DecodeFailure::unsupported(declared + QStringLiteral(", more than a picture holds"));
    if (layout.compression == COMPRESSION_NONE) {
        // Raw data holds at least one sample of every pixel.
        if (pixels * double(layout.bitsPerSample) / 8.0 > double(fileSize))
            return DecodeFailure::damaged(
                fileSize, declared + QStringLiteral(" uncompressed, more than the file holds"));
        return std::nullopt;
    }
    if (pixels > double(fileSize) * maxPixelsPerStoredByte)
        return DecodeFailure::damaged(
            fileSize, declared + QStringLiteral(", more than the file's data could expand to"));
    return std::nullopt;
}

QImage::Format tiffPictureFormat(const TiffLayout &layout) {
    // Palette pictures are not grey here, so they take four bytes a pixel.
    return layout.isGrey() && layout.alphaSample < 0 ? QImage::Format_Grayscale8
                                                     : QImage::Format_ARGB32;
}

qint64 tiffChunkBytes(const TiffLayout &layout) {
    using namespace DecodeBudget;
    const qint64 chunkPixels = layout.tiled
                                   ? saturatingMultiply(layout.tileWidth, layout.tileHeight)
                                   : saturatingMultiply(layout.width, layout.rowsPerStrip);
    // Bits are rounded up to whole bytes per pixel: three 12-bit samples are 36 bits, counted as
    // (36 + 7) / 8 = 5 bytes.
    return saturatingMultiply(chunkPixels,
                              (qint64(layout.samplesPerPixel) * layout.bitsPerSample + 7) / 8);
}

qint64 tiffLibraryWorkingBytes(const TiffLayout &layout, qint64 fileSize) {
    const qint64 chunk = tiffChunkBytes(layout);
    if (layout.compression == COMPRESSION_NONE)
        return chunk;
    // A 1 MiB chunk from a 300 KiB file counts as 1 MiB + 300 KiB; a negative file size adds
    // nothing.
    return DecodeBudget::saturatingAdd(chunk, qMin(chunk, qMax<qint64>(0, fileSize)));
}
