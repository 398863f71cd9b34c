#include "pngrows.h"

#include "parallelwork.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
enum Filter { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// A strip takes this many rows at a time, then lets the next strip follow: fewer waits, for a
// lag of a few rows between strips.
constexpr qint64 RowsAtOnce = 16;
// Below this many bytes a strip costs more in waiting than it saves.
constexpr qint64 LeastStripBytes = 1024;

inline uchar paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uchar(a);
    return uchar(pb <= pc ? b : c);
}

// Bytes [from, to) of a row, whose bytes before `from` are already unfiltered; `above` is the
// unfiltered row above, null for the first row.
template <int Bpp>
void unfilterSpan(int filter, uchar *row, const uchar *above, qint64 from, qint64 to) {
    switch (filter) {
    case Sub:
        for (qint64 i = std::max<qint64>(from, Bpp); i < to; ++i)
            row[i] = uchar(row[i] + row[i - Bpp]);
        return;
    case Up:
        if (above)
            for (qint64 i = from; i < to; ++i)
                row[i] = uchar(row[i] + above[i]);
        return;
    case Average:
        for (qint64 i = from; i < to; ++i) {
            const int left = i >= Bpp ? row[i - Bpp] : 0;
            const int up = above ? above[i] : 0;
            row[i] = uchar(row[i] + ((left + up) >> 1));
        }
        return;
    case Paeth:
        for (qint64 i = from; i < to; ++i) {
            const int left = i >= Bpp ? row[i - Bpp] : 0;
            const int up = above ? above[i] : 0;
            const int corner = above && i >= Bpp ? above[i - Bpp] : 0;
            row[i] = uchar(row[i] + paeth(left, up, corner));
        }
        return;
    default:
        return;
    }
}

using SpanFunction = void (*)(int, uchar *, const uchar *, qint64, qint64);

SpanFunction spanFunctionFor(int pixelBytes) {
    switch (pixelBytes) {
    case 1:
        return unfilterSpan<1>;
    case 2:
        return unfilterSpan<2>;
    case 3:
        return unfilterSpan<3>;
    case 4:
        return unfilterSpan<4>;
    case 6:
        return unfilterSpan<6>;
    default:
        return unfilterSpan<8>;
    }
}

// Qt's qPremultiply, which its conversion to premultiplied ARGB32 matches.
inline QRgb premultiplied(QRgb x) {
    const uint a = qAlpha(x);
    uint t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff) * a;
    x = (x + ((x >> 8) & 0xff) + 0x80);
    x &= 0xff00;
    return x | t | (a << 24);
}

inline quint16 sample16(const uchar *p) {
    return quint16(p[0] << 8 | p[1]);
}

// Pixels [from, to) of an unfiltered row into the picture's row.
class PixelWriter {
public:
    explicit PixelWriter(const PngLayout &layout) : layout_(layout) {
        if (layout.colourType != PngColourType::Palette)
            return;
        const bool alpha = std::any_of(layout.palette.cbegin(), layout.palette.cend(),
                                       [](QRgb c) { return qAlpha(c) != 255; });
        // Qt's reader sets an index beyond the palette to 0.
        table_.fill(0, 256);
        for (int i = 0; i < 256; ++i) {
            const QRgb c = layout.palette.value(i, layout.palette.first());
            table_[i] = alpha ? premultiplied(c) : (c | 0xff000000u);
        }
    }

    void write(const uchar *in, uchar *out, qint64 from, qint64 to) const {
        auto *argb = reinterpret_cast<QRgb *>(out);
        auto *wide = reinterpret_cast<quint16 *>(out);
        const std::optional<std::array<quint16, 3>> &key = layout_.transparent;
        if (layout_.bitDepth == 16) {
            write16(in, wide, from, to);
            return;
        }
        switch (layout_.colourType) {
        case PngColourType::Grey:
            for (qint64 x = from; x < to; ++x) {
                const uint g = in[x];
                argb[x] = key && g == (*key)[0] ? 0u : 0xff000000u | g * 0x010101u;
            }
            return;
        case PngColourType::GreyAlpha:
            for (qint64 x = from; x < to; ++x) {
                const uint g = in[2 * x];
                argb[x] = premultiplied(uint(in[2 * x + 1]) << 24 | g * 0x010101u);
            }
            return;
        case PngColourType::Rgb:
            for (qint64 x = from; x < to; ++x) {
                const uchar *p = in + 3 * x;
                const bool clear =
                    key && p[0] == (*key)[0] && p[1] == (*key)[1] && p[2] == (*key)[2];
                argb[x] = clear ? 0u : qRgb(p[0], p[1], p[2]);
            }
            return;
        case PngColourType::RgbAlpha:
            for (qint64 x = from; x < to; ++x) {
                const uchar *p = in + 4 * x;
                argb[x] = premultiplied(qRgba(p[0], p[1], p[2], p[3]));
            }
            return;
        case PngColourType::Palette:
            for (qint64 x = from; x < to; ++x)
                argb[x] = table_[in[x]];
            return;
        }
    }

private:
    // Qt's 16-bit formats in the machine's byte order: Grayscale16, RGBX64 and RGBA64.
    void write16(const uchar *in, quint16 *out, qint64 from, qint64 to) const {
        switch (layout_.colourType) {
        case PngColourType::Grey:
            for (qint64 x = from; x < to; ++x)
                out[x] = sample16(in + 2 * x);
            return;
        case PngColourType::GreyAlpha:
            for (qint64 x = from; x < to; ++x) {
                const quint16 g = sample16(in + 4 * x);
                quint16 *o = out + 4 * x;
                o[0] = o[1] = o[2] = g;
                o[3] = sample16(in + 4 * x + 2);
            }
            return;
        case PngColourType::Rgb:
            for (qint64 x = from; x < to; ++x) {
                quint16 *o = out + 4 * x;
                for (int c = 0; c < 3; ++c)
                    o[c] = sample16(in + 6 * x + 2 * c);
                o[3] = 0xffff;
            }
            return;
        case PngColourType::RgbAlpha:
            for (qint64 x = from; x < to; ++x)
                for (int c = 0; c < 4; ++c)
                    out[4 * x + c] = sample16(in + 8 * x + 2 * c);
            return;
        case PngColourType::Palette:
            return;
        }
    }

    const PngLayout &layout_;
    QList<QRgb> table_;
};
} // namespace

QImage::Format pngPictureFormat(const PngLayout &layout) {
    const PngColourType type = layout.colourType;
    if (layout.bitDepth == 16) {
        if (type == PngColourType::Grey)
            return QImage::Format_Grayscale16;
        return type == PngColourType::Rgb ? QImage::Format_RGBX64 : QImage::Format_RGBA64;
    }
    if (type == PngColourType::Palette)
        return std::any_of(layout.palette.cbegin(), layout.palette.cend(),
                           [](QRgb c) { return qAlpha(c) != 255; })
                   ? QImage::Format_ARGB32_Premultiplied
                   : QImage::Format_RGB32;
    const bool alpha = type == PngColourType::GreyAlpha || type == PngColourType::RgbAlpha ||
                       layout.transparent.has_value();
    return alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

QImage::Format qtPngFormat(const PngLayout &layout) {
    if (layout.bitDepth == 16)
        return pngPictureFormat(layout);
    switch (layout.colourType) {
    case PngColourType::Grey:
        return layout.transparent ? QImage::Format_Indexed8 : QImage::Format_Grayscale8;
    case PngColourType::Palette:
        return QImage::Format_Indexed8;
    case PngColourType::Rgb:
        return layout.transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    case PngColourType::GreyAlpha:
    case PngColourType::RgbAlpha:
        return QImage::Format_ARGB32;
    }
    return QImage::Format_ARGB32;
}

namespace {
// Waits until the counter exceeds `value` or the decode has failed; whether it may go on.
bool waitBeyond(const std::atomic<qint64> &counter, qint64 value, const std::atomic<bool> &failed) {
    for (qint64 seen = counter.load(std::memory_order_acquire); seen <= value;
         seen = counter.load(std::memory_order_acquire)) {
        if (failed.load(std::memory_order_relaxed))
            return false;
        counter.wait(seen, std::memory_order_acquire);
    }
    return !failed.load(std::memory_order_relaxed);
}

void publish(std::atomic<qint64> &counter, qint64 value) {
    counter.store(value, std::memory_order_release);
    counter.notify_all();
}
} // namespace

bool decodePngRows(const PngLayout &layout, const PngRowSource &source, bool sourceStreams,
                   uchar *filtered, QImage &picture, int threads) {
    const qint64 rowBytes = layout.rowBytes();
    const qint64 stride = 1 + rowBytes;
    const int pixelBytes = layout.pixelBytes();
    const qint64 width = layout.width;
    const qint64 height = layout.height;
    const int stripThreads = sourceStreams ? std::max(1, threads - 1) : threads;
    const int strips = int(
        std::clamp<qint64>(std::min<qint64>(stripThreads, rowBytes / LeastStripBytes), 1, width));
    const SpanFunction unfilter = spanFunctionFor(pixelBytes);
    const PixelWriter writer(layout);
    uchar *const pixels = picture.bits();
    const qsizetype bytesPerLine = picture.bytesPerLine();
    std::atomic<bool> failed{false};
    // Whole rows the source has written, then the rows each strip has done.
    std::atomic<qint64> rowsIn{0};
    const std::unique_ptr<std::atomic<qint64>[]> done(new std::atomic<qint64>[size_t(strips)]);
    for (int s = 0; s < strips; ++s)
        done[s] = 0;
    const std::function<void(qint64)> written = [&](qint64 bytes) {
        publish(rowsIn, bytes / stride);
    };
    // The threads take the tasks in order, so what a task waits for has been taken by a thread
    // that is running it: a task that could not get a thread of its own runs after.
    runInParallel(1 + strips, threads, [&](int task) {
        if (task == 0) {
            if (!source(filtered, written))
                failed = true;
            // Nothing more comes: the strips waiting for rows see it.
            publish(rowsIn, height + 1);
            return;
        }
        const int s = task - 1;
        const qint64 firstPixel = width * s / strips;
        const qint64 endPixel = width * (s + 1) / strips;
        const qint64 from = firstPixel * pixelBytes;
        const qint64 to = endPixel * pixelBytes;
        for (qint64 first = 0; first < height && !failed; first += RowsAtOnce) {
            const qint64 end = std::min(height, first + RowsAtOnce);
            // Strip 0 follows the source, each other strip the one to its left.
            if (!waitBeyond(s == 0 ? rowsIn : done[s - 1], end - 1, failed))
                break;
            for (qint64 y = first; y < end; ++y) {
                uchar *row = filtered + y * stride;
                if (row[0] > Paeth) {
                    failed = true;
                    break;
                }
                unfilter(row[0], row + 1, y > 0 ? row + 1 - stride : nullptr, from, to);
                writer.write(row + 1, pixels + y * bytesPerLine, firstPixel, endPixel);
            }
            publish(done[s], end);
        }
        // A strip that stops early releases the one to its right.
        publish(done[s], height + 1);
    });
    return !failed;
}
