#include "areaaverage.h"

#include "parallelwork.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {
// Below this many source pixels a thread costs more to start than it saves.
constexpr qint64 pixelsPerThread = qint64(1) << 18;
// The reduction is bound by memory: past four threads the memory's bandwidth is shared out and
// every thread more costs its start (a millisecond or more on a busy machine) for little gain.
// Measured on 15 cores: a 24-MP picture took 7-8 ms on four or five threads, 8-10 ms on six
// or eight, 12-15 ms on fifteen, in turns in one process.
constexpr int maxThreads = 4;

// One direction of the reduction, in fixed point. Source pixel i spans [edge(i), edge(i + 1))
// on the result's axis, in units of 2^shift per result pixel, edge(i) being
// i * result * 2^shift / source rounded: so the shares of the source pixels under one result
// pixel add up to exactly 2^shift, the average is a shift, and no rounding error builds up
// along the row.
struct Axis {
    int shift = 0;
    std::vector<int> first;       // per result pixel, the first source pixel under it
    std::vector<int> offset;      // per result pixel and one more, where its shares start
    std::vector<uint32_t> weight; // the shares of the source pixels under each result pixel
    // With 8-bit shares, for pixels of four channels: each result pixel's shares by fours
    // (made up with shares of 0), each share four times, once for each channel.
    std::vector<uint16_t> quads;
    std::vector<int> quadOffset; // per result pixel and one more, in fours

    int count(int j) const { return offset[size_t(j) + 1] - offset[size_t(j)]; }
};

// The coarsest unit (2^8, 2^16 or 2^24 per result pixel) in which a source pixel's share is
// at least 16, within about 3 per cent; the finest one when none is.
int shiftFor(int source, int result) {
    for (int shift = 8; shift < 24; shift += 8)
        if ((qint64(result) << shift) >= qint64(source) * 16)
            return shift;
    return 24;
}

Axis axisFor(int source, int result) {
    Axis axis;
    axis.shift = shiftFor(source, result);
    const quint64 length = quint64(source);
    // edge(i) = (i * step + source / 2) / source, stepped as a quotient and a remainder.
    const quint64 step = quint64(result) << axis.shift;
    const quint64 stepQuotient = step / length, stepRemainder = step % length;
    quint64 quotient = 0, remainder = length / 2;
    quint64 begin = 0;
    quint64 current = ~quint64(0);
    axis.first.reserve(size_t(result));
    axis.offset.reserve(size_t(result) + 1);
    axis.weight.reserve(size_t(source) + size_t(result));
    const auto share = [&axis, &current](quint64 pixel, int i, quint64 weight) {
        if (pixel != current) {
            current = pixel;
            axis.first.push_back(i);
            axis.offset.push_back(int(axis.weight.size()));
        }
        axis.weight.push_back(uint32_t(weight));
    };
    for (int i = 0; i < source; ++i) {
        quotient += stepQuotient;
        remainder += stepRemainder;
        if (remainder >= length) {
            ++quotient;
            remainder -= length;
        }
        const quint64 end = quotient;
        if (end == begin) {
            // Too thin to count at all: it stays in the run of pixels, with a share of 0.
            share(std::min(begin >> axis.shift, quint64(result) - 1), i, 0);
            continue;
        }
        // A source pixel is never wider than a result pixel: it lies under one or two.
        for (quint64 pixel = begin >> axis.shift; pixel <= (end - 1) >> axis.shift; ++pixel)
            share(pixel, i,
                  std::min(end, (pixel + 1) << axis.shift) - std::max(begin, pixel << axis.shift));
        begin = end;
    }
    axis.offset.push_back(int(axis.weight.size()));
    return axis;
}

void quadShares(Axis &axis) {
    const int columns = int(axis.first.size());
    axis.quadOffset.reserve(size_t(columns) + 1);
    axis.quads.reserve((axis.weight.size() + size_t(columns) * 3) * 4);
    for (int j = 0; j < columns; ++j) {
        axis.quadOffset.push_back(int(axis.quads.size() / 16));
        const int n = axis.count(j);
        for (int k = 0; k < (n + 3) / 4 * 4; ++k) {
            const uint16_t share =
                k < n ? uint16_t(axis.weight[size_t(axis.offset[size_t(j)] + k)]) : 0;
            axis.quads.insert(axis.quads.end(), 4, share);
        }
    }
    axis.quadOffset.push_back(int(axis.quads.size() / 16));
}

// The source's rows as the bytes the reduction reads: as they are in RGB32,
// ARGB32_Premultiplied and Grayscale8; converted a row at a time from any other format (a
// single row, so that Qt converts it on the calling thread), each into a slot of its own so
// that the rows under one result row can be read at once.
class SourceRows {
public:
    SourceRows(const QImage &source, QImage::Format convertTo)
        : source_(source), convertTo_(convertTo), colours_(source.colorTable()) {}

    const uchar *row(int y, int slot) {
        const uchar *line = source_.constScanLine(y);
        if (convertTo_ == QImage::Format_Invalid)
            return line;
        QImage wrapped(line, source_.width(), 1, source_.bytesPerLine(), source_.format());
        if (!colours_.isEmpty())
            wrapped.setColorTable(colours_);
        if (slot >= int(converted_.size()))
            converted_.resize(size_t(slot) + 1);
        QImage &converted = converted_[size_t(slot)];
        converted = wrapped.convertToFormat(convertTo_);
        if (converted.isNull())
            throw std::bad_alloc();
        return converted.constBits();
    }

private:
    const QImage &source_;
    const QImage::Format convertTo_;
    const QList<QRgb> colours_;
    std::vector<QImage> converted_;
};

using DownStep = void (*)(const uchar *const *lines, const uint32_t *weights, int rows, int values,
                          uchar *averaged);
using AcrossStep = void (*)(const uchar *averaged, const Axis &across, uint32_t alpha,
                            uint32_t *out);

struct Reduction {
    const QImage &source;
    QImage::Format convertTo; // Format_Invalid: the rows are read as they are
    uint32_t alpha;           // or'ed into every result pixel: 0xff000000 for an opaque one
    Axis across;
    Axis down;
    uchar *bits;
    qsizetype bytesPerLine;
    DownStep downInOnePass;   // with 8-bit shares
    AcrossStep acrossInFours; // with 8-bit shares and four channels
};

// Each result row is made in two steps. Down: the source rows under it, weighted and summed
// column by column, brought back to bytes: a row of the source's width averaged vertically.
// Across: those bytes, weighted and summed under each result pixel. The two roundings keep
// each channel within one step of the exact average.

// Lanes of a number side by side (GCC's and Clang's vector types), for the channels of a pixel
// or of a run of pixels: the compiler keeps them in registers and works on all at once.
typedef uint8_t Bytes4 __attribute__((vector_size(4)));
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint16_t Halves4 __attribute__((vector_size(8)));
typedef uint16_t Halves16 __attribute__((vector_size(32)));
typedef uint32_t Words4 __attribute__((vector_size(16)));

// With 8-bit shares a source row has a share of 16 or more: at most 17 of them lie under a
// result row.
constexpr int maxRowsDown = 17;

// Down with 8-bit shares, so at most 17 rows under a result row and every sum within 16 bits:
// sixteen columns at a time through all the rows, the sums kept in registers, so that the
// picture is read once and nothing else is.
void downFrom(int from, const uchar *const *lines, const uint32_t *weights, int rows, int values,
              uchar *averaged) {
    int i = from;
    for (; i + 16 <= values; i += 16) {
        Halves16 sum = {};
        for (int k = 0; k < rows; ++k) {
            Bytes16 bytes;
            std::memcpy(&bytes, lines[k] + i, 16);
            sum += __builtin_convertvector(bytes, Halves16) * uint16_t(weights[k]);
        }
        const Bytes16 average = __builtin_convertvector((sum + 128) >> 8, Bytes16);
        std::memcpy(averaged + i, &average, 16);
    }
    for (; i < values; ++i) {
        uint32_t sum = 0;
        for (int k = 0; k < rows; ++k)
            sum += lines[k][i] * weights[k];
        averaged[i] = uchar((sum + 128) >> 8);
    }
}

void downInOnePass(const uchar *const *lines, const uint32_t *weights, int rows, int values,
                   uchar *averaged) {
    downFrom(0, lines, weights, rows, values, averaged);
}

// Down with finer shares, for reductions by more than 16, where a result row may lie over any
// number of source rows: a row at a time into 32-bit sums.
void addRow(uint32_t *sums, const uchar *line, uint32_t weight, int values) {
    for (int i = 0; i < values; ++i)
        sums[i] += line[i] * weight;
}

void toBytes(const uint32_t *sums, uchar *bytes, int values, int shift) {
    const uint32_t half = uint32_t(1) << (shift - 1);
    for (int i = 0; i < values; ++i)
        bytes[i] = uchar((sums[i] + half) >> shift);
}

// Four channels, 8-bit shares: four source pixels a step, all in 16 bits.
void acrossInFours(const uchar *averaged, const Axis &across, uint32_t alpha, uint32_t *out) {
    for (int j = 0, columns = int(across.first.size()); j < columns; ++j) {
        const uchar *pixels = averaged + qsizetype(across.first[size_t(j)]) * 4;
        const uint16_t *shares = &across.quads[size_t(across.quadOffset[size_t(j)]) * 16];
        const int fours = across.quadOffset[size_t(j) + 1] - across.quadOffset[size_t(j)];
        Halves16 total = {};
        for (int k = 0; k < fours; ++k) {
            Bytes16 four;
            std::memcpy(&four, pixels + 16 * k, 16);
            Halves16 share;
            std::memcpy(&share, shares + 16 * k, 32);
            total += __builtin_convertvector(four, Halves16) * share;
        }
        Halves4 parts[4];
        std::memcpy(parts, &total, sizeof parts);
        const Halves4 sum = parts[0] + parts[1] + parts[2] + parts[3];
        const Bytes4 bytes = __builtin_convertvector((sum + 128) >> 8, Bytes4);
        uint32_t pixel;
        std::memcpy(&pixel, &bytes, 4);
        out[j] = pixel | alpha;
    }
}

// Four channels, finer shares: a pixel a step in 32 bits.
void acrossWide(const uchar *averaged, const Axis &across, uint32_t alpha, uint32_t *out) {
    const uint32_t half = uint32_t(1) << (across.shift - 1);
    for (int j = 0, columns = int(across.first.size()); j < columns; ++j) {
        const uchar *pixels = averaged + qsizetype(across.first[size_t(j)]) * 4;
        const uint32_t *shares = &across.weight[size_t(across.offset[size_t(j)])];
        Words4 total = {};
        for (int k = 0, n = across.count(j); k < n; ++k) {
            Bytes4 one;
            std::memcpy(&one, pixels + 4 * k, 4);
            total += __builtin_convertvector(one, Words4) * shares[k];
        }
        const Bytes4 bytes = __builtin_convertvector((total + half) >> across.shift, Bytes4);
        uint32_t pixel;
        std::memcpy(&pixel, &bytes, 4);
        out[j] = pixel | alpha;
    }
}

// One grey channel, into RGB32.
void acrossGrey(const uchar *averaged, const Axis &across, uint32_t *out) {
    const quint64 half = quint64(1) << (across.shift - 1);
    for (int j = 0, columns = int(across.first.size()); j < columns; ++j) {
        const uchar *pixels = averaged + across.first[size_t(j)];
        const uint32_t *shares = &across.weight[size_t(across.offset[size_t(j)])];
        quint64 total = 0;
        for (int k = 0, n = across.count(j); k < n; ++k)
            total += quint64(pixels[k]) * shares[k];
        out[j] = 0xff000000u | uint32_t((total + half) >> across.shift) * 0x010101u;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The two steps that stream the picture, written for AVX2, which has twice the lanes and widens
// sixteen bytes in one instruction: about half the time of the portable ones on one core.
[[gnu::target("avx2")]] void downInOnePassAvx2(const uchar *const *lines, const uint32_t *weights,
                                               int rows, int values, uchar *averaged) {
    if (rows > maxRowsDown)
        return downInOnePass(lines, weights, rows, values, averaged);
    __m256i factor[maxRowsDown];
    for (int k = 0; k < rows; ++k)
        factor[k] = _mm256_set1_epi16(short(weights[k]));
    const __m256i half = _mm256_set1_epi16(128);
    int i = 0;
    for (; i + 32 <= values; i += 32) {
        __m256i low = _mm256_setzero_si256(), high = low;
        for (int k = 0; k < rows; ++k) {
            const uchar *line = lines[k] + i;
            const __m256i a =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(line)));
            const __m256i b =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(line + 16)));
            low = _mm256_add_epi16(low, _mm256_mullo_epi16(a, factor[k]));
            high = _mm256_add_epi16(high, _mm256_mullo_epi16(b, factor[k]));
        }
        low = _mm256_srli_epi16(_mm256_add_epi16(low, half), 8);
        high = _mm256_srli_epi16(_mm256_add_epi16(high, half), 8);
        // The pack works within each half of the register: put the quarters back in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(averaged + i), bytes);
    }
    downFrom(i, lines, weights, rows, values, averaged);
}

[[gnu::target("avx2")]] void acrossInFoursAvx2(const uchar *averaged, const Axis &across,
                                               uint32_t alpha, uint32_t *out) {
    const __m128i half = _mm_set1_epi16(128);
    for (int j = 0, columns = int(across.first.size()); j < columns; ++j) {
        const uchar *pixels = averaged + qsizetype(across.first[size_t(j)]) * 4;
        const uint16_t *shares = &across.quads[size_t(across.quadOffset[size_t(j)]) * 16];
        const int fours = across.quadOffset[size_t(j) + 1] - across.quadOffset[size_t(j)];
        __m256i total = _mm256_setzero_si256();
        for (int k = 0; k < fours; ++k) {
            const __m256i four = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + 16 * k)));
            const __m256i share =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(shares + 16 * k));
            total = _mm256_add_epi16(total, _mm256_mullo_epi16(four, share));
        }
        __m128i sum =
            _mm_add_epi16(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
        sum = _mm_add_epi16(sum, _mm_unpackhi_epi64(sum, sum));
        sum = _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
        out[j] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum))) | alpha;
    }
}
#endif

void reduceBand(const Reduction &reduction, int channels, int rowBegin, int rowEnd) {
    const int values = reduction.source.width() * channels;
    const Axis &down = reduction.down;
    const bool narrow = down.shift == 8;
    std::vector<uint32_t> sums(narrow ? 0 : size_t(values));
    // Three pixels more, which the last four across may read: their shares are 0.
    std::vector<uchar> averaged(size_t(values) + 12, 0);
    std::vector<const uchar *> lines;
    std::vector<uint32_t> weights;
    SourceRows rows(reduction.source, reduction.convertTo);
    for (int r = rowBegin; r < rowEnd; ++r) {
        const int first = down.first[size_t(r)];
        const uint32_t *shares = &down.weight[size_t(down.offset[size_t(r)])];
        if (narrow) {
            lines.clear();
            weights.clear();
            for (int k = 0, n = down.count(r); k < n; ++k) {
                if (shares[k] == 0)
                    continue;
                lines.push_back(rows.row(first + k, int(lines.size())));
                weights.push_back(shares[k]);
            }
            reduction.downInOnePass(lines.data(), weights.data(), int(lines.size()), values,
                                    averaged.data());
        } else {
            std::fill(sums.begin(), sums.end(), 0);
            for (int k = 0, n = down.count(r); k < n; ++k)
                if (shares[k] != 0)
                    addRow(sums.data(), rows.row(first + k, 0), shares[k], values);
            toBytes(sums.data(), averaged.data(), values, down.shift);
        }
        auto *out = reinterpret_cast<uint32_t *>(reduction.bits + r * reduction.bytesPerLine);
        if (channels == 1)
            acrossGrey(averaged.data(), reduction.across, out);
        else if (reduction.across.shift == 8)
            reduction.acrossInFours(averaged.data(), reduction.across, reduction.alpha, out);
        else
            acrossWide(averaged.data(), reduction.across, reduction.alpha, out);
    }
}

} // namespace

QImage areaAveraged(const QImage &source, const QSize &size, int threads,
                    [[maybe_unused]] AverageKernels kernels) {
    if (source.isNull() || size.isEmpty() || size.width() > source.width() ||
        size.height() > source.height())
        return QImage();
    const QImage::Format format = source.format();
    const bool opaque = !source.hasAlphaChannel();
    const bool direct = format == QImage::Format_RGB32 ||
                        format == QImage::Format_ARGB32_Premultiplied ||
                        format == QImage::Format_Grayscale8;
    const int channels = format == QImage::Format_Grayscale8 ? 1 : 4;
    QImage result(size, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return QImage();
    try {
        Reduction reduction{source,
                            direct ? QImage::Format_Invalid : result.format(),
                            opaque ? 0xff000000u : 0u,
                            axisFor(source.width(), size.width()),
                            axisFor(source.height(), size.height()),
                            result.bits(),
                            result.bytesPerLine(),
                            downInOnePass,
                            acrossInFours};
#if defined(__x86_64__) || defined(__i386__)
        if (kernels == AverageKernels::Fastest && __builtin_cpu_supports("avx2")) {
            reduction.downInOnePass = downInOnePassAvx2;
            reduction.acrossInFours = acrossInFoursAvx2;
        }
#endif
        if (channels == 4 && reduction.across.shift == 8)
            quadShares(reduction.across);
        const qint64 pixels = qint64(source.width()) * source.height();
        const int workers = int(
            std::clamp<qint64>(pixels / pixelsPerThread, 1, std::clamp(threads, 1, maxThreads)));
        // A few bands a thread, taken in turn, so that a thread slowed by others on its core
        // holds up no more than a band.
        const int bands = workers == 1 ? 1 : std::min(size.height(), workers * 4);
        runInParallel(bands, workers, [&reduction, &size, bands, channels](int band) {
            reduceBand(reduction, channels, int(qint64(size.height()) * band / bands),
                       int(qint64(size.height()) * (band + 1) / bands));
        });
    } catch (const std::bad_alloc &) {
        return QImage();
    }
    return result;
}
