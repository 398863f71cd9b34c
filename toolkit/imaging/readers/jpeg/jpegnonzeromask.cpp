#include "jpegnonzeromask.h"

#include "jpegzigzag.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// For each byte of a mask in natural order, its bits moved to their zigzag places.
constexpr std::array<std::array<uint64_t, 256>, 8> zigzagBytes() {
    std::array<uint8_t, 64> zigzag = {};
    for (int k = 0; k < 64; ++k)
        zigzag[JpegNaturalOrder[k]] = uint8_t(k);
    std::array<std::array<uint64_t, 256>, 8> table = {};
    for (int byte = 0; byte < 8; ++byte)
        for (int bits = 0; bits < 256; ++bits)
            for (int j = 0; j < 8; ++j)
                if (bits & (1 << j))
                    table[size_t(byte)][size_t(bits)] |= uint64_t(1)
                                                         << zigzag[size_t(8 * byte + j)];
    return table;
}

constexpr std::array<std::array<uint64_t, 256>, 8> ZigzagBytes = zigzagBytes();

// Bit n set for natural position n (1 to 63) holding a nonzero coefficient.
uint64_t naturalMask(const int16_t *block) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const auto zeros = [&](int first, int second) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + first));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + second));
        const __m128i packed = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        return uint64_t(~unsigned(_mm_movemask_epi8(packed)) & 0xFFFFu);
    };
    // Coefficients 1 to 56 in three and a half pairs of loads, 56 to 63 in the last.
    const uint64_t last = zeros(49, 56);
    return zeros(1, 9) << 1 | zeros(17, 25) << 17 | zeros(33, 41) << 33 | (last & 0xFF) << 49 |
           (last >> 8) << 56;
#else
    uint64_t mask = 0;
    for (int n = 1; n < 64; ++n)
        mask |= uint64_t(block[n] != 0) << n;
    return mask;
#endif
}

} // namespace

uint64_t jpegNonzeroAcMask(const int16_t *block) {
    const uint64_t natural = naturalMask(block);
    uint64_t zigzag = 0;
    for (int byte = 0; byte < 8; ++byte)
        zigzag |= ZigzagBytes[size_t(byte)][(natural >> (8 * byte)) & 0xFF];
    return zigzag;
}
