/*
 * Builds PNG files in memory from raw samples and header fields. Rows are filtered, deflated into
 * one zlib stream, cut into IDAT chunks and framed by the signature, IHDR, the caller's extra
 * chunks and IEND. The stream can also be handed in ready-made, which skips the filtering and
 * deflating.
 */
#include "pngfixture.h"

#include "endianbytes.h"

#include <cstdlib>
#include <zlib.h>

namespace {
// Ties go to a, then b, then c, an order the decoder must share. With a = 10, b = 20 and c = 15, p
// is 15 and c is nearest.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// An empty result means failure, since even empty input deflates to a few bytes.
QByteArray deflated(const QByteArray &data, int windowBits) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // Sized by deflateBound so that a single Z_FINISH call can complete the stream.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return result == Z_STREAM_END ? out : QByteArray();
}
} // namespace

int PngFixture::channels() const {
    switch (colourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

int PngFixture::rowBytes() const {
    // Rounds up to whole bytes: three 4-bit samples are 12 bits and take 2 bytes.
    return (width * channels() * bitDepth + 7) / 8;
}

QByteArray pngChunk(const char *type, const QByteArray &data) {
    // The CRC covers type and data, while the length field counts the data alone.
    const QByteArray typeAndData = QByteArray(type, 4) + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(typeAndData.constData()),
                            uInt(typeAndData.size()));
    return bigEndian32(quint32(data.size())) + typeAndData + bigEndian32(quint32(crc));
}

QByteArray filteredRows(const PngFixture &f) {
    const int rowBytes = f.rowBytes();
    // The distance to the matching byte of the pixel on the left: 6 for 16-bit RGB, and 1 for
    // depths below 8.
    const int bpp = std::max(1, f.channels() * f.bitDepth / 8);
    const auto *raw = reinterpret_cast<const uchar *>(f.samples.constData());
    QByteArray out;
    out.reserve(qsizetype(f.height) * (rowBytes + 1));
    for (int y = 0; y < f.height; ++y) {
        const int filter = f.filters.isEmpty() ? 0 : f.filters.at(y % f.filters.size());
        out.append(char(filter));
        const uchar *row = raw + qsizetype(y) * rowBytes;
        // Prediction uses the raw samples, not filtered output, because a decoder has already
        // restored those bytes. Neighbours outside the picture count as 0.
        const uchar *above = y > 0 ? row - rowBytes : nullptr;
        for (int i = 0; i < rowBytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = above ? above[i] : 0;
            const int c = above && i >= bpp ? above[i - bpp] : 0;
            const int predictor = filter == 1   ? a
                                  : filter == 2 ? b
                                  : filter == 3 ? (a + b) / 2
                                  : filter == 4 ? paeth(a, b, c)
                                                : 0;
            // Wraps modulo 256: 5 minus a predictor of 10 is stored as 251.
            out.append(char(uchar(row[i] - predictor)));
        }
    }
    return out;
}

QByteArray encodePngStream(const PngFixture &f, const QByteArray &stream) {
    QByteArray header = bigEndian32(quint32(f.width)) + bigEndian32(quint32(f.height));
    header += char(f.bitDepth);
    header += char(f.colourType);
    header += QByteArray(2, '\0');
    header += char(f.interlace);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += pngChunk("IHDR", header);
    for (const QByteArray &chunk : f.before)
        png += chunk;
    // At least 1, or the loop would never advance. A stream of 20000 bytes cut at 8192 gives
    // pieces of 8192, 8192 and 3616.
    const int piece = std::max(1, f.idatBytes);
    for (qsizetype at = 0; at < stream.size(); at += piece)
        png += pngChunk("IDAT", stream.mid(at, piece));
    for (const QByteArray &chunk : f.after)
        png += chunk;
    return png + pngChunk("IEND", {});
}

QByteArray encodePng(const PngFixture &f) {
    return encodePngStream(f, deflated(filteredRows(f), f.windowBits));
}
