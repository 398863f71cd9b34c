#include "pngimagedata.h"

#include <QByteArray>
#include <QIODevice>

#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <sys/mman.h>

namespace {
constexpr qint64 HugePage = 2 << 20;

// libpng's ceiling on one IDAT chunk: the rows with their filter bytes, and zlib's overhead.
qint64 mostIdatBytes(const PngLayout &layout) {
    const qint64 rowFactor = 1 + layout.rowBytes();
    qint64 limit = qint64(layout.height) * rowFactor;
    limit += 6 + 5 * (limit / std::min<qint64>(rowFactor, 32566) + 1);
    return std::max<qint64>(std::min<qint64>(limit, 0x7fffffff), PngChunk::MostAncillaryBytes);
}

struct Deflater {
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    ~Deflater() {
        if (d)
            libdeflate_free_decompressor(d);
    }
};

class ImageDataReader {
public:
    ImageDataReader(QIODevice &device, qint64 fileStart, const PngLayout &layout,
                    DecodeFailure *why)
        : device_(device), start_(fileStart), layout_(layout), why_(why) {}

    PngBuffer read() {
        if (!device_.seek(start_ + layout_.firstIdat))
            return damaged(layout_.firstIdat, QStringLiteral("the image data cannot be read"));
        // The compressed data is at most what is left of the file; only what is read is touched.
        const qint64 left = device_.size() - device_.pos();
        std::unique_ptr<uchar[]> compressed(new uchar[size_t(std::max<qint64>(left, 1))]);
        qint64 used = 0;
        bool inData = true;
        for (;;) {
            const qint64 at = device_.pos() - start_;
            uchar header[8];
            if (device_.read(reinterpret_cast<char *>(header), 8) != 8)
                return damaged(at, QStringLiteral("the file ends before IEND"));
            const quint32 length = PngChunk::bigEndian32(header);
            const uchar *name = header + 4;
            if (length > 0x7fffffffu || !PngChunk::validName(name))
                return damaged(at, QStringLiteral("a chunk's length or name is invalid"));
            const bool idat = std::memcmp(name, "IDAT", 4) == 0;
            const bool iend = std::memcmp(name, "IEND", 4) == 0;
            if (idat && (!inData || length > mostIdatBytes(layout_)))
                return damaged(at, QStringLiteral("image data apart from the rest"));
            if (!idat && !iend &&
                (PngChunk::isCritical(name) || length > PngChunk::MostAncillaryBytes))
                return damaged(at, QStringLiteral("a critical or overlong chunk after the data"));
            if (iend && length != 0)
                return damaged(at, QStringLiteral("IEND is not empty"));
            inData = idat;
            if (length > left - used)
                return damaged(at, QStringLiteral("a chunk ends early"));
            uchar *data = compressed.get() + used;
            QByteArray other;
            if (!idat) {
                other.resize(length);
                data = reinterpret_cast<uchar *>(other.data());
            }
            uchar stored[4];
            if (device_.read(reinterpret_cast<char *>(data), length) != qint64(length) ||
                device_.read(reinterpret_cast<char *>(stored), 4) != 4)
                return damaged(at, QStringLiteral("a chunk ends early"));
            if (PngChunk::crc(name, data, length) != PngChunk::bigEndian32(stored))
                return damaged(at, QStringLiteral("a chunk's CRC does not match"));
            if (idat)
                used += length;
            if (iend)
                break;
        }
        return inflate(compressed.get(), used);
    }

private:
    PngBuffer damaged(qint64 byte, const QString &what) {
        if (why_)
            *why_ = DecodeFailure::damaged(byte, what);
        return nullptr;
    }

    PngBuffer inflate(const uchar *compressed, qint64 bytes) {
        const qint64 at = layout_.firstIdat;
        // A 32 KB window, as libpng reads every stream: with a smaller one declared, zlib refuses
        // distances that libdeflate would take.
        if (bytes < 2 || (compressed[0] & 0xf0) != 0x70)
            return damaged(at, QStringLiteral("the zlib stream does not declare a 32 KB window"));
        const qint64 filtered = layout_.filteredBytes();
        PngBuffer rows = allocatePngBuffer(filtered);
        Deflater deflater;
        if (!rows || !deflater.d) {
            if (why_)
                *why_ = DecodeFailure::noMemory(QStringLiteral("the inflated rows"));
            return nullptr;
        }
        size_t consumed = 0;
        const libdeflate_result result =
            libdeflate_zlib_decompress_ex(deflater.d, compressed, size_t(bytes), rows.get(),
                                          size_t(filtered), &consumed, nullptr);
        if (result != LIBDEFLATE_SUCCESS || consumed != size_t(bytes))
            return damaged(at, QStringLiteral("the zlib stream is damaged, or does not fill the "
                                              "rows exactly (libdeflate result %1)")
                                   .arg(int(result)));
        return rows;
    }

    QIODevice &device_;
    const qint64 start_;
    const PngLayout &layout_;
    DecodeFailure *why_;
};
} // namespace

void FreeBuffer::operator()(uchar *p) const {
    std::free(p);
}

PngBuffer allocatePngBuffer(qint64 bytes) {
    if (bytes <= 0 || quint64(bytes) > size_t(-1) / 2)
        return nullptr;
    void *data = nullptr;
    if (bytes >= 4 * HugePage) {
        if (::posix_memalign(&data, HugePage, size_t(bytes)) != 0)
            return nullptr;
        ::madvise(data, size_t(bytes), MADV_HUGEPAGE);
    } else {
        data = std::malloc(size_t(bytes));
    }
    return PngBuffer(static_cast<uchar *>(data));
}

PngBuffer readPngImageData(QIODevice &device, qint64 fileStart, const PngLayout &layout,
                           DecodeFailure *why) {
    return ImageDataReader(device, fileStart, layout, why).read();
}
