#pragma once

#include "jpegscanplan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Reads a scan's entropy-coded data bit by bit, the stuffed zero after each 0xFF (and any fill
// bytes before it) taken out. Past the data's end it reads zeros, as libjpeg does, and counts
// them: a scan that decodes any of them is damaged.
class JpegBitReader {
public:
    JpegBitReader(const unsigned char *data, size_t size) : at_(data), end_(data + size) {}

    // At least 25 bits buffered afterwards.
    void fill() {
        if (count_ > 24)
            return;
        // Whole bytes at once where the next eight hold no 0xFF.
        if (end_ - at_ >= 8) {
            uint64_t next;
            std::memcpy(&next, at_, 8);
            next = __builtin_bswap64(next);
            constexpr uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
            if ((((~next) - Ones) & next & Highs) == 0) {
                const int bytes = (63 - count_) >> 3;
                bits_ |= (next >> count_) & ~(~uint64_t(0) >> (count_ + 8 * bytes));
                at_ += bytes;
                count_ += 8 * bytes;
                return;
            }
        }
        while (count_ <= 56) {
            unsigned byte = 0;
            if (at_ < end_) {
                byte = *at_++;
                // Within the data every 0xFF is a run of them ending in a stuffed zero.
                if (byte == 0xFF) {
                    while (*at_ == 0xFF)
                        ++at_;
                    ++at_;
                }
            } else {
                padding_ += 8;
            }
            bits_ |= uint64_t(byte) << (56 - count_);
            count_ += 8;
        }
    }
    // The next `count` (at most 24) bits after fill(), not taken.
    unsigned peek(int count) const { return unsigned(bits_ >> (64 - count)); }
    void skip(int count) {
        bits_ <<= count;
        count_ -= count;
    }
    // Takes `count` bits, 0 to 16.
    unsigned take(int count) {
        fill();
        if (count == 0)
            return 0;
        const unsigned value = peek(count);
        skip(count);
        return value;
    }
    unsigned takeBit() {
        fill();
        const unsigned value = unsigned(bits_ >> 63);
        skip(1);
        return value;
    }
    // Whether the bits taken so far all came from the data.
    bool withinData() const { return padding_ <= count_; }

private:
    const unsigned char *at_;
    const unsigned char *end_;
    uint64_t bits_ = 0;
    int count_ = 0;
    int64_t padding_ = 0;
};

// A Huffman table ready for decoding: the symbols of codes up to FastBits long found at once,
// longer ones by the code limits of each length, as libjpeg assigns the codes.
class JpegHuffmanDecoder {
public:
    static constexpr int FastBits = 9;

    // False for a table libjpeg refuses: codes that do not fit their length, or for a DC
    // table a symbol above 15.
    bool build(const JpegHuffmanSpec &spec, bool dc);

    // The next symbol, or -1 for a code that is in no table (damage).
    int decode(JpegBitReader &reader) const {
        reader.fill();
        const uint16_t entry = fast_[reader.peek(FastBits)];
        if (entry != 0) {
            reader.skip(entry >> 8);
            return entry & 0xFF;
        }
        const int found = decodeLong(reader.peek(16));
        if (found < 0)
            return -1;
        reader.skip(found >> 8);
        return found & 0xFF;
    }

private:
    // For the next 16 bits, the length << 8 | symbol of a code longer than FastBits, or -1.
    int decodeLong(unsigned next16) const;

    // Code length << 8 | symbol; 0 for a code longer than FastBits.
    uint16_t fast_[1 << FastBits] = {};
    // The largest code of each length (-1 for none), and what turns a code into its
    // symbol's index.
    int32_t maxCode_[18] = {};
    int32_t offset_[17] = {};
    uint8_t symbols_[256] = {};
};

// What a code's extra bits stand for: the signed value of a coefficient or difference.
inline int extendJpegValue(unsigned bits, int count) {
    return int(bits) < (1 << (count - 1)) ? int(bits) - (1 << count) + 1 : int(bits);
}
