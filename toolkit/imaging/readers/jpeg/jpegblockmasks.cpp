/*
 * Builds a 64-bit mask of a JPEG block's nonzero AC coefficients in zigzag order, and finds the
 * set bit of a given rank in such a mask. The mask is first gathered in natural order, then
 * permuted a byte at a time through a table. Selection has a portable form and, on x86-64, one
 * built on a bit-deposit instruction; jpegBitSelect picks between them once per process. Both
 * count ranks from 0 and return 64 when the mask has too few bits.
 */
#include "jpegblockmasks.h"

#include "jpegzigzag.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// For each byte of a mask in natural order, its bits moved to their zigzag places.
constexpr std::array<std::array<uint64_t, 256>, 8> zigzagBytes() {
    // Inverts JpegNaturalOrder, which gives the natural position for each zigzag place.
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
    // Tests two runs of eight coefficients. Equal lanes become -1, which survives the saturating
    // pack to bytes, so movemask marks the zeros and the inversion marks the nonzeros: bits 0 to 7
    // for first, 8 to 15 for second.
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

// The eight lookups set disjoint bits, since each natural position has its own zigzag place, so OR
// joins them.
uint64_t jpegNonzeroAcMask(const int16_t *block) {
    const uint64_t natural = naturalMask(block);
    uint64_t zigzag = 0;
    for (int byte = 0; byte < 8; ++byte)
        zigzag |= ZigzagBytes[size_t(byte)][(natural >> (8 * byte)) & 0xFF];
    return zigzag;
}

namespace {

// For each rank and byte, where the byte's set bit of that rank is.
constexpr std::array<std::array<uint8_t, 256>, 8> selectInByte() {
    // Entries for ranks the byte does not have stay 0, so the caller must know that the bit
    // exists. For 0b00010100, rank 0 gives 2 and rank 1 gives 4.
    std::array<std::array<uint8_t, 256>, 8> table = {};
    for (int byte = 0; byte < 256; ++byte) {
        int rank = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (byte & (1 << bit))
                table[size_t(rank++)][size_t(byte)] = uint8_t(bit);
    }
    return table;
}

constexpr std::array<std::array<uint8_t, 256>, 8> SelectInByte = selectInByte();

#if defined(__x86_64__)
// Depositing a single bit at place rank moves it to the mask's set bit of that rank: bits 0b10110
// with rank 1 give 0b100, so 2. Too few set bits deposit nothing, and tzcnt of 0 is 64. Call it
// only where the processor has these instructions.
__attribute__((target("bmi,bmi2"))) int selectByDeposit(uint64_t bits, int rank) {
    const uint64_t deposited = _pdep_u64(uint64_t(1) << rank, bits);
    return int(_tzcnt_u64(deposited));
}

// Support alone is not enough: on the two vendors compared below, families before 0x19 run the
// deposit in slow microcode.
bool depositIsFast() {
    if (!__builtin_cpu_supports("bmi2"))
        return false;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx))
        return false;
    char vendor[13] = {};
    // CPUID returns the vendor text in the order ebx, edx, ecx; the thirteenth byte stays 0 as the
    // terminator.
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    if (std::strcmp(vendor, "AuthenticAMD") != 0 && std::strcmp(vendor, "HygonGenuine") != 0)
        return true;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    // The extended family is added only when the base field is 0xF, so 0x19 is 0xF + 0xA.
    const unsigned family =
        ((eax >> 8) & 0xF) + (((eax >> 8) & 0xF) == 0xF ? (eax >> 20) & 0xFF : 0);
    return family >= 0x19;
}
#endif

} // namespace

// Counts the bits of each byte in parallel, finds the byte holding the wanted bit, then looks up
// the rest. For bits 0x0301 and rank 1 the running sums are 1, 3, 3 and so on; byte 1 is the first
// above 1, and rank 1 - 1 = 0 within 0x03 gives 8. The rank must be 0 to 63.
int jpegSelectBitPortable(uint64_t bits, int rank) {
    constexpr uint64_t Bytes = 0x0101010101010101u, Highs = 0x8080808080808080u;
    uint64_t counts = bits - ((bits >> 1) & 0x5555555555555555u);
    counts = (counts & 0x3333333333333333u) + ((counts >> 2) & 0x3333333333333333u);
    counts = (counts + (counts >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    // Byte i: the bits set in bytes 0 to i; the top byte, all of them.
    const uint64_t sums = counts * Bytes;
    if (int(sums >> 56) <= rank)
        return 64;
    // The first byte whose running sum passes `rank` holds the bit.
    const uint64_t passed = ~(((uint64_t(rank) * Bytes) | Highs) - sums) & Highs;
    const int byte = __builtin_ctzll(passed) >> 3;
    // Byte 0 has nothing before it, and the shift would be negative there.
    const int before = byte == 0 ? 0 : int((sums >> (8 * byte - 8)) & 0xFF);
    return 8 * byte + SelectInByte[size_t(rank - before)][size_t((bits >> (8 * byte)) & 0xFF)];
}

JpegBitSelect jpegBitSelect() {
#if defined(__x86_64__)
    // The static runs the processor check on the first call only, with thread-safe initialisation.
    static const JpegBitSelect chosen = depositIsFast() ? selectByDeposit : jpegSelectBitPortable;
    return chosen;
#else
    return jpegSelectBitPortable;
#endif
}
