/*
 * Walks a PNG's chunks from the first IDAT to IEND, checks their order, sizes and CRCs, and
 * inflates the image data into a buffer the caller has sized for the filtered rows. ISA-L inflates
 * each piece as it is read and reports progress on the way; libdeflate gets the collected data in
 * one call after IEND. Either way the zlib stream must fill the rows exactly and end with the
 * data. The rest allocates that buffer and chooses the inflater.
 */
#include "pngimagedata.h"

#include "largebufferpages.h"

#include <QByteArray>
#include <QIODevice>

#include <cstdlib>
#include <cstring>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

namespace {
// Files of at most this fraction of their rows' size go to libdeflate.
constexpr qint64 WholeRatio = 5;
// The compressed data is read and inflated in pieces of this size.
constexpr quint32 PieceBytes = 256 << 10;

// libpng's ceiling on one IDAT chunk: the rows with their filter bytes, and zlib's overhead.
qint64 mostIdatBytes(const PngLayout &layout) {
    // For 1000 rows of 3000 bytes, rowFactor is 3001 and the limit 3001000, to which 6 + 5 * (1000
    // + 1) = 5011 is added.
    const qint64 rowFactor = 1 + layout.rowBytes();
    qint64 limit = qint64(layout.height) * rowFactor;
    limit += 6 + 5 * (limit / std::min<qint64>(rowFactor, 32566) + 1);
    // Capped at the longest chunk PNG allows, and never below the allowance for ancillary chunks,
    // so a tiny picture is not held to a few bytes.
    return std::max<qint64>(std::min<qint64>(limit, 0x7fffffff), PngChunk::MostAncillaryBytes);
}

// A zlib header as libpng reads every stream: deflate with a 32 KB window (with a smaller one
// declared, zlib refuses distances that ISA-L takes), its check bits right, no dictionary.
bool plainZlibHeader(const uchar *p) {
    // 0x78 0x9C passes: 0x789C is 30876, or 31 * 996, and the dictionary bit 0x20 is clear.
    return p[0] == 0x78 && (p[0] * 256 + p[1]) % 31 == 0 && (p[1] & 0x20) == 0;
}

// Good for one run, as the inflate state and collected data are never reset. The device, layout
// and progress function are held by reference and must outlive it.
class ImageDataInflater {
public:
    ImageDataInflater(QIODevice &device, qint64 fileStart, const PngLayout &layout,
                      PngInflater inflater, uchar *rows,
                      const std::function<void(qint64)> &progress, DecodeFailure *why)
        : device_(device), start_(fileStart), layout_(layout), inflater_(inflater), rows_(rows),
          progress_(progress), why_(why), state_(new inflate_state) {
        isal_inflate_init(state_.get());
        // Set after isal_inflate_init, which resets the flag. It makes ISA-L read the zlib wrapper
        // and check its Adler-32, not just raw deflate.
        state_->crc_flag = ISAL_ZLIB;
        state_->next_out = rows;
        // No room yet; feed sets the output window before every call.
        state_->avail_out = 0;
    }

    bool run() {
        if (!device_.seek(start_ + layout_.firstIdat))
            return damaged(layout_.firstIdat, QStringLiteral("the image data cannot be read"));
        // One buffer serves all chunks, so whatever has to outlast a read must be copied out of
        // it.
        QByteArray piece(PieceBytes, Qt::Uninitialized);
        auto *buffer = reinterpret_cast<uchar *>(piece.data());
        bool inData = true;
        for (;;) {
            // Errors inside a chunk are reported at the chunk's start, counted from the start of
            // the PNG and not of the device.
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
            // inData turns false at the first chunk that is not IDAT, so image data after such a
            // gap is refused.
            if (idat && (!inData || length > mostIdatBytes(layout_)))
                return damaged(at, QStringLiteral("image data apart from the rest"));
            if (!idat && !iend &&
                (PngChunk::isCritical(name) || length > PngChunk::MostAncillaryBytes))
                return damaged(at, QStringLiteral("a critical or overlong chunk after the data"));
            if (iend && length != 0)
                return damaged(at, QStringLiteral("IEND is not empty"));
            inData = idat;
            // A PNG chunk's CRC covers its name and data but not its length.
            quint32 crc = PngChunk::crc(name, nullptr, 0);
            for (quint32 done = 0; done < length;) {
                // A chunk of 600 KB comes as 256, 256 and 88 KB; an empty one skips the loop.
                const quint32 part = std::min(length - done, PieceBytes);
                if (device_.read(piece.data(), part) != qint64(part))
                    return damaged(at, QStringLiteral("a chunk ends early"));
                crc = PngChunk::crcMore(crc, buffer, part);
                // ISA-L gets the bytes before the chunk's CRC is checked, so rows may already be
                // written, and reported, when the chunk is refused. Only the final result says
                // that they hold.
                if (idat && !take(buffer, part, at))
                    return false;
                done += part;
            }
            uchar stored[4];
            if (device_.read(reinterpret_cast<char *>(stored), 4) != 4)
                return damaged(at, QStringLiteral("a chunk ends early"));
            if (crc != PngChunk::bigEndian32(stored))
                return damaged(at, QStringLiteral("a chunk's CRC does not match"));
            if (iend)
                break;
        }
        // By now IEND has been reached and every CRC has matched.
        if (inflater_ == PngInflater::LibdeflateWhole)
            return inflateWhole();
        // ISA-L finishes only after the checksum, so this asks for a complete stream as well as
        // full rows.
        if (state_->block_state != ISAL_BLOCK_FINISH || written() != layout_.filteredBytes())
            return damaged(layout_.firstIdat,
                           QStringLiteral("the zlib stream ends before the rows are filled"));
        return true;
    }

private:
    // Always returns false, so that a caller can record the failure and leave in one statement.
    bool damaged(qint64 byte, const QString &what) {
        if (why_)
            *why_ = DecodeFailure::damaged(byte, what);
        return false;
    }

    qint64 written() const { return qint64(state_->total_out); }

    bool take(const uchar *data, quint32 bytes, qint64 at) {
        if (inflater_ == PngInflater::IsalInPieces)
            return inflate(data, bytes, at);
        whole_.append(reinterpret_cast<const char *>(data), bytes);
        return true;
    }

    bool inflateWhole() {
        const qint64 at = layout_.firstIdat;
        const auto *data = reinterpret_cast<const uchar *>(whole_.constData());
        // The size is tested first, as the header check reads two bytes.
        if (whole_.size() < 2 || !plainZlibHeader(data))
            return damaged(at, QStringLiteral("the zlib header is not one libpng reads as this "
                                              "reader does"));
        libdeflate_decompressor *deflater = libdeflate_alloc_decompressor();
        if (!deflater) {
            if (why_)
                *why_ = DecodeFailure::noMemory(QStringLiteral("libdeflate's decompressor"));
            return false;
        }
        size_t consumed = 0;
        // With null for the output size, libdeflate accepts only a stream that fills the rows
        // exactly; consumed then shows whether anything follows it.
        const libdeflate_result result =
            libdeflate_zlib_decompress_ex(deflater, data, size_t(whole_.size()), rows_,
                                          size_t(layout_.filteredBytes()), &consumed, nullptr);
        libdeflate_free_decompressor(deflater);
        if (result != LIBDEFLATE_SUCCESS || consumed != size_t(whole_.size()))
            return damaged(at, QStringLiteral("the zlib stream is damaged, or does not fill the "
                                              "rows exactly (libdeflate %1)")
                                   .arg(int(result)));
        // The rows become known all at once, in a single report.
        progress_(layout_.filteredBytes());
        return true;
    }

    // Holds back the first two bytes of the stream until both are there, checks them, then feeds
    // them to ISA-L ahead of the rest.
    bool inflate(const uchar *data, quint32 bytes, qint64 at) {
        if (!seenHeader_) {
            // The two header bytes may come in pieces of their own.
            while (headerBytes_ < 2 && bytes > 0) {
                header_[headerBytes_++] = *data++;
                --bytes;
            }
            // An IDAT with a single byte ends here; the next piece brings the second.
            if (headerBytes_ < 2)
                return true;
            if (!plainZlibHeader(header_))
                return damaged(at, QStringLiteral("the zlib header is not one libpng reads as "
                                                  "this reader does"));
            seenHeader_ = true;
            if (!feed(header_, 2, at))
                return false;
        }
        // Nothing is left when the piece ended with the header.
        return bytes == 0 || feed(data, bytes, at);
    }

    bool feed(const uchar *data, quint32 bytes, qint64 at) {
        if (state_->block_state == ISAL_BLOCK_FINISH)
            return damaged(at, QStringLiteral("data after the end of the zlib stream"));
        state_->next_in = const_cast<uchar *>(data);
        state_->avail_in = bytes;
        const qint64 total = layout_.filteredBytes();
        // One piece can inflate to far more than one output window, so ISA-L is called until the
        // input is used up or the stream ends.
        while (state_->avail_in > 0 && state_->block_state != ISAL_BLOCK_FINISH) {
            const qint64 before = written();
            const uint32_t inBefore = state_->avail_in;
            // Out to the end of the rows, in pieces, so that the rows follow as they come.
            state_->next_out = rows_ + before;
            // At most 1 MB a call, which keeps the reports frequent and the count within 32 bits.
            // Once the rows are full this is 0, and ISA-L can still read the end of the stream.
            state_->avail_out = uint32_t(std::min<qint64>(total - before, 4 * PieceBytes));
            const int result = isal_inflate(state_.get());
            if (result < 0)
                return damaged(at,
                               QStringLiteral("the zlib stream is damaged (ISA-L %1)").arg(result));
            if (written() != before)
                progress_(written());
            else if (state_->avail_in == inBefore && state_->block_state != ISAL_BLOCK_FINISH)
                return damaged(at, QStringLiteral("more image data than the rows hold"));
        }
        if (state_->block_state == ISAL_BLOCK_FINISH && state_->avail_in > 0)
            return damaged(at, QStringLiteral("data after the end of the zlib stream"));
        return true;
    }

    QIODevice &device_;
    // Where the PNG begins in the device; the layout's offsets count from here.
    const qint64 start_;
    const PngLayout &layout_;
    const PngInflater inflater_;
    uchar *const rows_;
    const std::function<void(qint64)> &progress_;
    DecodeFailure *why_;
    std::unique_ptr<inflate_state> state_;
    uchar header_[2] = {};
    int headerBytes_ = 0;
    bool seenHeader_ = false;
    // The joined IDAT data for libdeflate; stays empty with ISA-L.
    QByteArray whole_;
};
} // namespace

// The two allocators do not mix, so the deleter carries which one allocatePngBuffer used.
void FreeBuffer::operator()(uchar *p) const {
    if (large)
        freeLargeBuffer(p);
    else
        std::free(p);
}

PngBuffer allocatePngBuffer(qint64 bytes) {
    // Null for an empty size or one beyond half the address range; a failed malloc gives a null
    // buffer too, so callers have one test to make.
    if (bytes <= 0 || quint64(bytes) > size_t(-1) / 2)
        return nullptr;
    const bool large = bytes >= qint64(LargeBufferLeastBytes);
    void *data = large ? allocateLargeBuffer(size_t(bytes)) : std::malloc(size_t(bytes));
    return PngBuffer(static_cast<uchar *>(data), FreeBuffer{large});
}

// With 10 MB of rows, a 2 MB file goes to libdeflate and a 3 MB one to ISA-L. The compressed data
// held whole is thus at most a fifth of the rows.
PngInflater pngInflaterFor(const PngLayout &layout, qint64 fileBytes) {
    return fileBytes * WholeRatio <= layout.filteredBytes() ? PngInflater::LibdeflateWhole
                                                            : PngInflater::IsalInPieces;
}

// Rows must have room for layout.filteredBytes(). Progress is called on the calling thread with
// the total written so far, and the device is left wherever reading stopped.
bool inflatePngImageData(QIODevice &device, qint64 fileStart, const PngLayout &layout,
                         PngInflater inflater, uchar *rows,
                         const std::function<void(qint64)> &progress, DecodeFailure *why) {
    return ImageDataInflater(device, fileStart, layout, inflater, rows, progress, why).run();
}
