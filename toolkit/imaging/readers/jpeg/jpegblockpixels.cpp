#include "jpegblockpixels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// The arithmetic is libjpeg-turbo 2.1's for our reader's settings: jidctint.c's
// accurate integer IDCT, jdsample.c's smooth upsampling with the context rows
// of jdmainct.c, and jdcolor.c's YCbCr tables, computed here eight samples at a
// time in 32-bit lanes. The code is compiled twice, for AVX2 and for the
// baseline, and picked once per call.

namespace {

typedef int32_t Lanes __attribute__((vector_size(32)));
typedef int16_t ShortLanes __attribute__((vector_size(16)));

// A sample of a component, 0 to 255.
using Sample = int16_t;

#define ALWAYS_INLINE [[gnu::always_inline]] inline

// jidctint.c's constants, FIX(x) with 13 fractional bits.
constexpr int32_t fix0298 = 2446, fix0390 = 3196, fix0541 = 4433, fix0765 = 6270, fix0899 = 7373,
                  fix1175 = 9633, fix1501 = 12299, fix1847 = 15137, fix1961 = 16069,
                  fix2053 = 16819, fix2562 = 20995, fix3072 = 25172;

// jdcolor.c's factors, FIX(x) with 16 fractional bits, rounded as it rounds
// them.
constexpr int32_t colourFix(double x) {
    return int32_t(x * 65536 + 0.5);
}
constexpr int32_t crToR = colourFix(1.40200), cbToB = colourFix(1.77200),
                  crToG = -colourFix(0.71414), cbToG = -colourFix(0.34414), half = 1 << 15;

// libjpeg-turbo's SIMD IDCT dequantises and adds pairs of values in 16-bit
// lanes and keeps its first pass's results in 16 bits with saturation, and
// clamps its final values where the C code wraps them at 10 bits first. Both
// agree when every dequantised coefficient and every first-pass result lies in
// [-2^14, 2^14) (so that their pairwise sums fit in 16 bits; no 32-bit sum can
// overflow then either) and every final value in [-512, 512). A lane is outside
// [-limit, limit) when this shift of it is not zero.
ALWAYS_INLINE void noteOutside(const Lanes &v, int32_t limit, int bits, Lanes &outside) {
    outside |= (v + limit) >> bits;
}

ALWAYS_INLINE bool anyLane(const Lanes &v) {
    uint64_t words[4];
    std::memcpy(words, &v, sizeof words);
    return (words[0] | words[1] | words[2] | words[3]) != 0;
}

// Eight samples to lanes and back. The samples are held in 16 bits: both ways
// are one instruction then, where bytes take several.
ALWAYS_INLINE void widen(const Sample *samples, Lanes &out) {
    ShortLanes shorts;
    std::memcpy(&shorts, samples, sizeof shorts);
    out = __builtin_convertvector(shorts, Lanes);
}

ALWAYS_INLINE void narrow(const Lanes &values, Sample *samples) {
    const ShortLanes shorts = __builtin_convertvector(values, ShortLanes);
    std::memcpy(samples, &shorts, sizeof shorts);
}

ALWAYS_INLINE void clampToSample(Lanes &v) {
    v = v < 0 ? 0 : v;
    v = v > 255 ? 255 : v;
}

// One 1-D pass of jidctint.c over eight vectors, each lane its own column (or
// row), with its final descale by shift bits.
ALWAYS_INLINE void idctPass(Lanes (&v)[8], int shift) {
    const Lanes z1 = (v[2] + v[6]) * fix0541;
    const Lanes even2 = z1 + v[6] * -fix1847;
    const Lanes even3 = z1 + v[2] * fix0765;
    const Lanes even0 = (v[0] + v[4]) << 13;
    const Lanes even1 = (v[0] - v[4]) << 13;
    const Lanes tmp10 = even0 + even3, tmp13 = even0 - even3;
    const Lanes tmp11 = even1 + even2, tmp12 = even1 - even2;

    const Lanes sum1 = v[7] + v[1], sum2 = v[5] + v[3], sum3 = v[7] + v[3], sum4 = v[5] + v[1];
    const Lanes z5 = (sum3 + sum4) * fix1175;
    const Lanes m1 = sum1 * -fix0899, m2 = sum2 * -fix2562;
    const Lanes m3 = sum3 * -fix1961 + z5, m4 = sum4 * -fix0390 + z5;
    const Lanes odd0 = v[7] * fix0298 + m1 + m3;
    const Lanes odd1 = v[5] * fix2053 + m2 + m4;
    const Lanes odd2 = v[3] * fix3072 + m2 + m3;
    const Lanes odd3 = v[1] * fix1501 + m1 + m4;

    const int32_t round = int32_t(1) << (shift - 1);
    v[0] = (tmp10 + odd3 + round) >> shift;
    v[7] = (tmp10 - odd3 + round) >> shift;
    v[1] = (tmp11 + odd2 + round) >> shift;
    v[6] = (tmp11 - odd2 + round) >> shift;
    v[2] = (tmp12 + odd1 + round) >> shift;
    v[5] = (tmp12 - odd1 + round) >> shift;
    v[3] = (tmp13 + odd0 + round) >> shift;
    v[4] = (tmp13 - odd0 + round) >> shift;
}

ALWAYS_INLINE void transpose(Lanes (&m)[8]) {
    Lanes t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(m[i], m[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(m[i], m[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int i = 0; i < 4; ++i) {
        m[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        m[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// One block into 8 lines of 8 samples; false outside the range where
// libjpeg-turbo agrees with itself.
ALWAYS_INLINE bool idctBlock(const int16_t *block, const Lanes (&quantisation)[8], Sample *out,
                             size_t stride) {
    ShortLanes rows[8];
    std::memcpy(rows, block, sizeof rows);
    ShortLanes ac = rows[1] | rows[2] | rows[3] | rows[4] | rows[5] | rows[6] | rows[7];
    ac |= rows[0] & ShortLanes{0, -1, -1, -1, -1, -1, -1, -1};
    uint64_t acWords[2];
    std::memcpy(acWords, &ac, sizeof acWords);
    if ((acWords[0] | acWords[1]) == 0) {
        // Both of libjpeg's passes take their shortcut for a flat block.
        const int32_t dequantised = int32_t(block[0]) * quantisation[0][0];
        const int32_t first = dequantised * 4;
        const int32_t value = (first + 16) >> 5;
        if (((dequantised + 16384) >> 15) | ((first + 16384) >> 15) | ((value + 512) >> 10))
            return false;
        const Sample sample = Sample(std::clamp(value + 128, 0, 255));
        for (int r = 0; r < 8; ++r)
            std::fill_n(out + size_t(r) * stride, 8, sample);
        return true;
    }
    Lanes v[8];
    Lanes outside = {};
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        v[k] = __builtin_convertvector(rows[k], Lanes) * quantisation[k];
        noteOutside(v[k], 16384, 15, outside);
    }
    if (anyLane(outside))
        return false;
    idctPass(v, 13 - 2);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        noteOutside(v[k], 16384, 15, outside);
    if (anyLane(outside))
        return false;
    transpose(v);
    idctPass(v, 13 + 2 + 3);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        noteOutside(v[k], 512, 10, outside);
        v[k] += 128;
        clampToSample(v[k]);
    }
    if (anyLane(outside))
        return false;
    transpose(v);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r)
        narrow(v[r], out + size_t(r) * stride);
    return true;
}

ALWAYS_INLINE bool idctRowBody(const int16_t *blocks, int count, const int32_t *quantisation,
                               Sample *out, size_t stride) {
    Lanes q[8];
    std::memcpy(q, quantisation, sizeof q);
    for (int b = 0; b < count; ++b)
        if (!idctBlock(blocks + size_t(b) * 64, q, out + size_t(b) * 8, stride))
            return false;
    return true;
}

// Writes 16 samples, the even ones and the odd ones interleaved.
ALWAYS_INLINE void storePairs(const Lanes &even, const Lanes &odd, Sample *out) {
    narrow(__builtin_shufflevector(even, odd, 0, 8, 1, 9, 2, 10, 3, 11), out);
    narrow(__builtin_shufflevector(even, odd, 4, 12, 5, 13, 6, 14, 7, 15), out + 8);
}

// jdsample.c's h2v1_fancy_upsample; the row's samples at -1 and width repeat
// its ends.
ALWAYS_INLINE void h2v1Body(const Sample *row, int width, Sample *out) {
    for (int i = 0; i < width; i += 8) {
        Lanes before, near, after;
        widen(row + i - 1, before);
        widen(row + i, near);
        widen(row + i + 1, after);
        const Lanes near3 = near * 3;
        storePairs((near3 + before + 1) >> 2, (near3 + after + 2) >> 2, out + 2 * i);
    }
}

// jdsample.c's h1v2_fancy_upsample for one output line: near the input line it
// falls in, far the one above it (bias 1) or below it (bias 2).
ALWAYS_INLINE void h1v2Body(const Sample *near, const Sample *far, int bias, int width,
                            Sample *out) {
    for (int i = 0; i < width; i += 8) {
        Lanes n, f;
        widen(near + i, n);
        widen(far + i, f);
        narrow((n * 3 + f + bias) >> 2, out + i);
    }
}

// jdsample.c's h2v2_fancy_upsample for one output line, with its +8 and +7 for
// the left and right output of each input sample.
ALWAYS_INLINE void h2v2Body(const Sample *near, const Sample *far, int width, Sample *out) {
    for (int i = 0; i < width; i += 8) {
        Lanes n, f, sumBefore, sum, sumAfter;
        widen(near + i - 1, n);
        widen(far + i - 1, f);
        sumBefore = n * 3 + f;
        widen(near + i, n);
        widen(far + i, f);
        sum = n * 3 + f;
        widen(near + i + 1, n);
        widen(far + i + 1, f);
        sumAfter = n * 3 + f;
        const Lanes sum3 = sum * 3;
        storePairs((sum3 + sumBefore + 8) >> 4, (sum3 + sumAfter + 7) >> 4, out + 2 * i);
    }
}

ALWAYS_INLINE void storePixels(const Lanes &pixels, int count, uint8_t *line) {
    if (count >= 8)
        std::memcpy(line, &pixels, sizeof pixels);
    else
        std::memcpy(line, &pixels, size_t(count) * 4);
}

// jdcolor.c's ycc_rgb_convert, its tables computed in place.
ALWAYS_INLINE void yccBody(const Sample *luma, const Sample *blue, const Sample *red, int width,
                           uint8_t *line) {
    for (int x = 0; x < width; x += 8) {
        Lanes y, cb, cr;
        widen(luma + x, y);
        widen(blue + x, cb);
        widen(red + x, cr);
        cb -= 128;
        cr -= 128;
        Lanes r = y + ((cr * crToR + half) >> 16);
        Lanes g = y + ((cb * cbToG + cr * crToG + half) >> 16);
        Lanes b = y + ((cb * cbToB + half) >> 16);
        clampToSample(r);
        clampToSample(g);
        clampToSample(b);
        storePixels((r << 16) | (g << 8) | b | int32_t(0xff000000u), width - x, line + 4 * x);
    }
}

ALWAYS_INLINE void greyBody(const Sample *luma, int width, uint8_t *line) {
    for (int x = 0; x < width; x += 8) {
        Lanes y;
        widen(luma + x, y);
        storePixels(y * 0x010101 | int32_t(0xff000000u), width - x, line + 4 * x);
    }
}

struct Kernels {
    bool (*idctRow)(const int16_t *, int, const int32_t *, Sample *, size_t);
    void (*h2v1)(const Sample *, int, Sample *);
    void (*h1v2)(const Sample *, const Sample *, int, int, Sample *);
    void (*h2v2)(const Sample *, const Sample *, int, Sample *);
    void (*ycc)(const Sample *, const Sample *, const Sample *, int, uint8_t *);
    void (*grey)(const Sample *, int, uint8_t *);
};

#if defined(__x86_64__) || defined(__i386__)
#define AVX2_TARGET [[gnu::target("avx2")]]
#else
#define AVX2_TARGET
#endif

AVX2_TARGET bool idctRowAvx2(const int16_t *blocks, int count, const int32_t *quantisation,
                             Sample *out, size_t stride) {
    return idctRowBody(blocks, count, quantisation, out, stride);
}
AVX2_TARGET void h2v1Avx2(const Sample *row, int width, Sample *out) {
    h2v1Body(row, width, out);
}
AVX2_TARGET void h1v2Avx2(const Sample *near, const Sample *far, int bias, int width, Sample *out) {
    h1v2Body(near, far, bias, width, out);
}
AVX2_TARGET void h2v2Avx2(const Sample *near, const Sample *far, int width, Sample *out) {
    h2v2Body(near, far, width, out);
}
AVX2_TARGET void yccAvx2(const Sample *luma, const Sample *blue, const Sample *red, int width,
                         uint8_t *line) {
    yccBody(luma, blue, red, width, line);
}
AVX2_TARGET void greyAvx2(const Sample *luma, int width, uint8_t *line) {
    greyBody(luma, width, line);
}

bool idctRowPlain(const int16_t *blocks, int count, const int32_t *quantisation, Sample *out,
                  size_t stride) {
    return idctRowBody(blocks, count, quantisation, out, stride);
}
void h2v1Plain(const Sample *row, int width, Sample *out) {
    h2v1Body(row, width, out);
}
void h1v2Plain(const Sample *near, const Sample *far, int bias, int width, Sample *out) {
    h1v2Body(near, far, bias, width, out);
}
void h2v2Plain(const Sample *near, const Sample *far, int width, Sample *out) {
    h2v2Body(near, far, width, out);
}
void yccPlain(const Sample *luma, const Sample *blue, const Sample *red, int width, uint8_t *line) {
    yccBody(luma, blue, red, width, line);
}
void greyPlain(const Sample *luma, int width, uint8_t *line) {
    greyBody(luma, width, line);
}

constexpr Kernels avx2Kernels{idctRowAvx2, h2v1Avx2, h1v2Avx2, h2v2Avx2, yccAvx2, greyAvx2};
constexpr Kernels plainKernels{idctRowPlain, h2v1Plain, h1v2Plain, h2v2Plain, yccPlain, greyPlain};

const Kernels &kernels() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2"))
        return avx2Kernels;
#endif
    return plainKernels;
}

// Samples read past a line's ends by the eight-wide loops, and the repeated end
// samples the upsampling reads at -1 and at the width.
constexpr int margin = 8;

// One component's samples, a block row at a time as the lines ask for them. Two
// block rows are held: the lines an output line needs (its own and one above or
// below) lie in at most two.
struct Plane {
    const JpegComponentCoefficients *component = nullptr;
    int32_t quantisation[64] = {};
    int blocksAcross = 0;
    size_t stride = 0;
    std::vector<Sample> storage;
    int held[2] = {-1, -1};

    void start(const JpegComponentCoefficients &c) {
        component = &c;
        for (int i = 0; i < 64; ++i)
            quantisation[i] = c.quantisation[i];
        blocksAcross = (c.width + 7) / 8;
        stride = size_t(blocksAcross) * 8 + 2 * margin;
        storage.assign(2 * 8 * stride, 0);
    }

    // Line `line` of the component, null when its block row leaves libjpeg's
    // agreed range.
    const Sample *row(const Kernels &k, int line) {
        const int blockRow = line / 8;
        Sample *slot = storage.data() + size_t(blockRow & 1) * 8 * stride + margin;
        if (held[blockRow & 1] != blockRow) {
            held[blockRow & 1] = -1;
            if (!k.idctRow(component->block(0, blockRow), blocksAcross, quantisation, slot, stride))
                return nullptr;
            const int width = component->width;
            for (int r = 0; r < 8; ++r) {
                Sample *samples = slot + size_t(r) * stride;
                samples[-1] = samples[0];
                samples[width] = samples[width - 1];
            }
            held[blockRow & 1] = blockRow;
        }
        return slot + size_t(line % 8) * stride;
    }
};

// A chroma component brought to the picture's size, one output line at a time.
struct Chroma {
    Plane plane;
    int hRatio = 1;
    int vRatio = 1;
    std::vector<Sample> line;

    void start(const JpegComponentCoefficients &c, int hMax, int vMax, int width) {
        plane.start(c);
        hRatio = hMax / c.hSampling;
        vRatio = vMax / c.vSampling;
        line.assign(size_t(width) + 32 + margin, 0);
    }

    const Sample *at(const Kernels &k, int y) {
        const JpegComponentCoefficients &c = *plane.component;
        const int width = c.width;
        if (vRatio == 1) {
            const Sample *row = plane.row(k, y);
            if (!row || hRatio == 1)
                return row;
            if (width > 2) {
                k.h2v1(row, width, line.data());
            } else {
                for (int i = 0; i < width; ++i)
                    line[size_t(2 * i)] = line[size_t(2 * i + 1)] = row[i];
            }
            return line.data();
        }
        // jdmainct.c's context rows: the first line repeated above the picture, the
        // component's last real line below it.
        const int near = y / 2;
        const Sample *nearRow = plane.row(k, near);
        if (!nearRow)
            return nullptr;
        if (hRatio == 2 && width <= 2) {
            // Too narrow for the smooth filter: libjpeg repeats the samples both
            // ways.
            for (int i = 0; i < width; ++i)
                line[size_t(2 * i)] = line[size_t(2 * i + 1)] = nearRow[i];
            return line.data();
        }
        const bool below = y % 2 == 1;
        const int far = below ? std::min(near + 1, c.height - 1) : std::max(near - 1, 0);
        const Sample *farRow = plane.row(k, far);
        if (!farRow)
            return nullptr;
        if (hRatio == 1)
            k.h1v2(nearRow, farRow, below ? 2 : 1, width, line.data());
        else
            k.h2v2(nearRow, farRow, width, line.data());
        return line.data();
    }
};

bool componentFits(const JpegComponentCoefficients &c, const JpegCoefficientPicture &picture) {
    if (c.hSampling < 1 || c.vSampling < 1 || picture.maxHSampling % c.hSampling != 0 ||
        picture.maxVSampling % c.vSampling != 0)
        return false;
    const int64_t width =
        (int64_t(picture.width) * c.hSampling + picture.maxHSampling - 1) / picture.maxHSampling;
    const int64_t height =
        (int64_t(picture.height) * c.vSampling + picture.maxVSampling - 1) / picture.maxVSampling;
    return c.width == width && c.height == height && c.blocksWide >= (c.width + 7) / 8 &&
           c.blocksHigh >= (c.height + 7) / 8;
}

bool blocksHeld(const JpegComponentCoefficients &c) {
    return c.blocks.size() / 64 / size_t(c.blocksWide) >= size_t(c.blocksHigh);
}

} // namespace

bool jpegPixelsSupported(const JpegCoefficientPicture &picture) {
    if (picture.width < 1 || picture.height < 1 || picture.maxHSampling < 1 ||
        picture.maxVSampling < 1)
        return false;
    const auto &components = picture.components;
    if (components.size() != 1 && components.size() != 3)
        return false;
    for (const JpegComponentCoefficients &c : components)
        if (!componentFits(c, picture))
            return false;
    const JpegComponentCoefficients &luma = components[0];
    if (luma.hSampling != picture.maxHSampling || luma.vSampling != picture.maxVSampling)
        return false;
    if (components.size() == 1)
        return true;
    if (luma.hSampling > 2 || luma.vSampling > 2)
        return false;
    return std::all_of(
        components.begin() + 1, components.end(),
        [](const JpegComponentCoefficients &c) { return c.hSampling == 1 && c.vSampling == 1; });
}

bool jpegPixelsFromCoefficients(const JpegCoefficientPicture &picture, int firstRow, int endRow,
                                unsigned char *firstLine, ptrdiff_t bytesPerLine) {
    if (!jpegPixelsSupported(picture) ||
        !std::all_of(picture.components.begin(), picture.components.end(), blocksHeld) ||
        firstRow < 0 || endRow > picture.height || firstRow > endRow || !firstLine)
        return false;
    if (firstRow == endRow)
        return true;
    const Kernels &k = kernels();
    const int width = picture.width;
    Plane luma;
    luma.start(picture.components[0]);
    const bool grey = picture.components.size() == 1;
    Chroma blue, red;
    if (!grey) {
        blue.start(picture.components[1], picture.maxHSampling, picture.maxVSampling, width);
        red.start(picture.components[2], picture.maxHSampling, picture.maxVSampling, width);
    }
    unsigned char *line = firstLine;
    for (int y = firstRow; y < endRow; ++y, line += bytesPerLine) {
        const Sample *lumaRow = luma.row(k, y);
        if (!lumaRow)
            return false;
        if (grey) {
            k.grey(lumaRow, width, line);
            continue;
        }
        const Sample *blueRow = blue.at(k, y);
        const Sample *redRow = blueRow ? red.at(k, y) : nullptr;
        if (!redRow)
            return false;
        k.ycc(lumaRow, blueRow, redRow, width, line);
    }
    return true;
}
