/*
 * Times the viewer's PNG load against three reference decoders, then the inflating step alone with
 * several libraries. For each file the load runs in turns with the references; imageStream then
 * extracts the compressed data and the size of the rows, and the inflate functions unpack it into
 * one shared buffer. The viewer and zlib's one-shot call stand first in their lists because index
 * 0 is the base of the ratios. Results gather in two tables, printed once all files are done. A
 * separate helper draws a screenshot-like test picture.
 */
#include "benchsections.h"

#include "Unit1.h"
#include "benchreport.h"
#include "codecs.h"
#include "displayformat.h"
#include "measure.h"
#include "referencedecoders.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QWidget>

#include <cstring>
#include <functional>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <memory>
#include <vector>
#include <zlib.h>

namespace {
// decode is the timed work. picture is optional and returns pixels for the comparison with the
// viewer; where it is empty the table shows "-".
struct Reference {
    QString name;
    std::function<bool()> decode;
    std::function<QImage()> picture = {};
};

// Each byte is widened before the shift, since a first byte of 128 or more shifted by 24 would not
// fit a signed int. The bytes 00 00 17 70 give 6000.
quint32 bigEndian32(const uchar *p) {
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// The file's zlib stream (its IDAT chunks joined) and the size of its inflated rows.
struct ImageStream {
    // inflatedBytes counts the filter byte in front of each row as well as the pixels. Both
    // members stay empty when the file cannot be opened.
    QByteArray compressed;
    size_t inflatedBytes = 0;
};

ImageStream imageStream(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    ImageStream stream;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const auto *end = p + bytes.size();
    // Skips the 8-byte signature, then steps from chunk to chunk: 4 bytes of length, 4 of type,
    // the data and 4 of CRC, so 12 more than the length. Fewer than 12 bytes left cannot hold a
    // chunk and end the loop.
    for (p += 8; end - p >= 12; p += 12 + bigEndian32(p)) {
        const quint32 length = bigEndian32(p);
        if (std::memcmp(p + 4, "IHDR", 4) == 0) {
            // The header's data starts at p + 8: width, height at p + 12, bit depth at p[16],
            // colour type at p[17]. A 6000 x 4000 picture with 8-bit RGB has 4000 * (1 + 18000) =
            // 72,004,000 bytes.
            const int channels = p[17] == 6 ? 4 : p[17] == 2 ? 3 : p[17] == 4 ? 2 : 1;
            stream.inflatedBytes = size_t(bigEndian32(p + 12)) *
                                   (1 + size_t(bigEndian32(p + 8)) * channels * p[16] / 8);
        } else if (std::memcmp(p + 4, "IDAT", 4) == 0) {
            // One zlib stream may be split at any byte across IDAT chunks, so the pieces are
            // joined without their headers before inflating.
            stream.compressed.append(reinterpret_cast<const char *>(p + 8), qsizetype(length));
        }
    }
    return stream;
}

using Inflate = std::function<bool(const ImageStream &, uchar *)>;

bool zlibOneShot(const ImageStream &s, uchar *out) {
    // Holds the room in out on entry and the bytes written on return. A stream needing more room
    // does not give Z_OK.
    uLongf size = uLongf(s.inflatedBytes);
    return uncompress(out, &size, reinterpret_cast<const Bytef *>(s.compressed.constData()),
                      uLong(s.compressed.size())) == Z_OK;
}

// As libpng feeds zlib: the stream in pieces of 8 KB, the output a row at a time.
bool zlibInPieces(const ImageStream &s, uchar *out) {
    // Zeroed before inflateInit, which reads the allocator fields (null picks zlib's own) and the
    // input fields.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(s.compressed.constData()));
    z.next_out = out;
    int result = Z_OK;
    size_t fed = 0;
    // Runs until the stream ends or zlib reports something else. When the input is used up early,
    // a call that makes no progress returns Z_BUF_ERROR, which ends the loop and gives false.
    while (result == Z_OK) {
        if (z.avail_in == 0) {
            // Only the count is renewed, because inflate advances next_in itself. A stream of
            // 20,000 bytes is fed as 8192, 8192 and 3616.
            z.avail_in = uInt(std::min<size_t>(8192, size_t(s.compressed.size()) - fed));
            fed += z.avail_in;
        }
        // A row of 6000 RGB pixels and its filter byte make 18001 bytes. The minimum keeps the
        // last calls within the buffer.
        z.avail_out = uInt(std::min<size_t>(18001, s.inflatedBytes - z.total_out));
        result = inflate(&z, Z_NO_FLUSH);
    }
    inflateEnd(&z);
    return result == Z_STREAM_END;
}

bool libdeflateOneShot(const ImageStream &s, uchar *out) {
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    // With a null pointer for the actual size, libdeflate succeeds only if the output fills
    // exactly inflatedBytes, so a shorter result fails too.
    const bool ok =
        d && libdeflate_zlib_decompress(d, s.compressed.constData(), size_t(s.compressed.size()),
                                        out, s.inflatedBytes, nullptr) == LIBDEFLATE_SUCCESS;
    if (d)
        libdeflate_free_decompressor(d);
    return ok;
}

// A piece of 0 selects the stateless call, which writes the whole output at once; any other value
// limits the output of each call.
bool isalInflate(const ImageStream &s, uchar *out, size_t piece) {
    const auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    // Set after isal_inflate_init, which resets the flag. It makes ISA-L expect the zlib header
    // and checksum around the deflate data.
    state->crc_flag = ISAL_ZLIB;
    state->next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(s.compressed.constData()));
    state->avail_in = uint32_t(s.compressed.size());
    if (piece == 0) {
        state->next_out = out;
        state->avail_out = uint32_t(s.inflatedBytes);
        return isal_inflate_stateless(state.get()) == ISAL_DECOMP_OK;
    }
    // The whole input is given up front and only the output is cut. For 72,004,000 bytes and
    // pieces of 1 MB that is 68 full pieces and a last one of 700,832.
    while (state->block_state != ISAL_BLOCK_FINISH && state->total_out < s.inflatedBytes) {
        state->next_out = out + state->total_out;
        state->avail_out = uint32_t(std::min(piece, s.inflatedBytes - state->total_out));
        if (isal_inflate(state.get()) < 0)
            return false;
    }
    // A stream that finishes before filling the expected size fails here.
    return state->total_out == s.inflatedBytes;
}

// Flat areas, lines and text: a screenshot, which compresses far better than a photo.
QImage screenshotLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(246, 245, 244));
    QPainter painter(&image);
    // Bands of 400 pixels repeat down the picture, and the last is clipped if the height is no
    // multiple of 400. The band number goes into the text, so the bands are not identical. Drawing
    // text needs a running QGuiApplication.
    for (int y = 0, i = 0; y < height; y += 400, ++i) {
        painter.fillRect(40, y + 20, width / 3, 360, QColor(53, 132, 228));
        painter.fillRect(width / 3 + 80, y + 20, width / 2, 60, QColor(222, 221, 218));
        painter.setPen(QColor(36, 31, 49));
        for (int line = 0; line < 12; ++line)
            painter.drawText(width / 3 + 100, y + 120 + line * 22,
                             QStringLiteral("Line %1 of window %2: the quick brown fox jumps over "
                                            "the lazy dog 0123456789")
                                 .arg(line)
                                 .arg(i));
    }
    return image;
}
} // namespace

bool WriteScreenshotPng(const QString &path, int width, int height) {
    return screenshotLike(width, height).save(path, "png");
}

void BenchPngLoads(TForm1 *form, const QList<BenchFile> &files, int runs) {
    MarkdownTable loads({QStringLiteral("picture"), QStringLiteral("file"),
                         QStringLiteral("viewer"), QStringLiteral("reference"),
                         QStringLiteral("reference time"), QStringLiteral("viewer / reference"),
                         QStringLiteral("same picture")});
    MarkdownTable inflates({QStringLiteral("picture"), QStringLiteral("inflate"),
                            QStringLiteral("time"), QStringLiteral("against zlib one shot")});
    for (const BenchFile &file : files) {
        const QString path = file.path;
        // repaint() paints before it returns, so the time covers showing the picture as well as
        // loading it.
        const auto show = [form, path] {
            const bool loaded = form->LoadImageFile(path);
            form->Widget()->repaint();
            return loaded && form->ImageControl1->Bitmap().Width() > 0;
        };
        // Used both as timed work and for the comparison. prepareForDisplay belongs to it because
        // the viewer's load also ends in the display form.
        const auto qtsPath = [path] {
            QImage image = QImageReader(path, "png").read();
            prepareForDisplay(image);
            return image;
        };
        const QList<Reference> references = {
            {QStringLiteral("libpng simplified API to BGRA, 1 thread"),
             [path] { return DecodePngSimplified(path); }},
            {QStringLiteral("libpng png_read_image, 1 thread"),
             [path] { return DecodePngPlain(path); }},
            {QStringLiteral("Qt's PNG reader and the display form (the load before our reader)"),
             [qtsPath] { return !qtsPath().isNull(); }, qtsPath},
        };
        // The viewer goes first: its median is medians[0], and reference i is found at i + 1.
        std::vector<TimedWork> work{{show, {}}};
        for (const Reference &reference : references)
            work.push_back({reference.decode, {}});
        const std::vector<double> medians = InterleavedMediansMs(runs, work);
        for (qsizetype i = 0; i < references.size(); ++i) {
            const bool first = i == 0;
            QString same = QStringLiteral("-");
            // Both pictures are decoded anew here, after the timing.
            if (references[i].picture)
                same = references[i].picture() == TBitmapCodecManager::LoadFromFile(path)
                           ? QStringLiteral("yes")
                           : QStringLiteral("NO");
            // Viewer time over reference time: 50 ms against 200 ms gives 0.25, so below one the
            // viewer is faster.
            loads.AddRow({first ? file.format : QString(),
                          first ? QStringLiteral("%1 MB").arg(double(QFileInfo(path).size()) / 1e6,
                                                              0, 'f', 1)
                                : QString(),
                          first ? FormatMs(medians[0]) : QString(), references[i].name,
                          FormatMs(medians[size_t(i) + 1]),
                          FormatRatio(medians[0], medians[size_t(i) + 1]), same});
        }

        const ImageStream stream = imageStream(path);
        // The vector zeroes its memory, so the pages are already present and the first inflate is
        // not charged for faulting them in.
        std::vector<uchar> out(stream.inflatedBytes);
        const QList<std::pair<QString, Inflate>> ways = {
            {QStringLiteral("zlib, one shot (uncompress)"), zlibOneShot},
            {QStringLiteral("zlib, 8 KB in and a row out at a time (as libpng)"), zlibInPieces},
            {QStringLiteral("libdeflate, one shot"), libdeflateOneShot},
            {QStringLiteral("ISA-L, one shot"),
             [](const ImageStream &s, uchar *o) { return isalInflate(s, o, 0); }},
            {QStringLiteral("ISA-L, 1 MB out at a time (the viewer's)"),
             [](const ImageStream &s, uchar *o) { return isalInflate(s, o, 1 << 20); }},
        };
        // The closures hold references to stream, out and the entries of ways, so all three must
        // stay alive until the medians are taken.
        std::vector<TimedWork> inflating;
        for (const auto &way : ways)
            inflating.push_back({[&stream, &out, &way] { return way.second(stream, out.data()); }});
        const std::vector<double> inflateMedians = InterleavedMediansMs(runs, inflating);
        // The divisor is the first entry, zlib in one shot, whose own ratio is therefore one.
        for (qsizetype i = 0; i < ways.size(); ++i)
            inflates.AddRow({i == 0 ? file.format : QString(), ways[i].first,
                             FormatMs(inflateMedians[size_t(i)]),
                             FormatRatio(inflateMedians[size_t(i)], inflateMedians[0])});
    }
    loads.Print(QStringLiteral("PNG load to shown, 6000 x 4000"),
                QStringLiteral("LoadImageFile and one repaint, natural size, median of %1 runs in "
                               "turns with the references (warm cache).")
                    .arg(runs));
    inflates.Print(QStringLiteral("Inflating the PNG's image data alone, 1 thread"),
                   QStringLiteral("The IDAT chunks joined in memory beforehand, the rows into one "
                                  "buffer written before; median of %1 runs in turns.")
                       .arg(runs));
}
