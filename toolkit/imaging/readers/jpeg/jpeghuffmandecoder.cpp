/*
 * Builds the lookup tables of a JPEG Huffman decoder from the code counts and symbols, and
 * resolves the codes too long for the direct table.
 */
#include "jpeghuffmandecoder.h"

bool JpegHuffmanDecoder::build(const JpegHuffmanSpec &spec, bool dc) {
    int index = 0;
    int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        const int count = spec.counts[size_t(length)];
        // Added to a code of this length, it gives the symbol's index. After a single 1-bit code,
        // length 2 starts at code 2 and index 1, so the offset is -1.
        offset_[length] = index - code;
        for (int i = 0; i < count; ++i, ++index, ++code) {
            // The codes of a length must fit in it, short of all ones, as libjpeg requires.
            if (code >= (int32_t(1) << length) - 1)
                return false;
            const uint8_t symbol = spec.symbols[size_t(index)];
            if (dc && symbol > 15)
                return false;
            symbols_[index] = symbol;
            if (length <= FastBits) {
                const int shift = FastBits - length;
                for (int fill = 0; fill < (1 << shift); ++fill)
                    fast_[(code << shift) | fill] = uint16_t(length << 8 | symbol);
            }
        }
        maxCode_[length] = count > 0 ? code - 1 : -1;
        code <<= 1;
    }
    maxCode_[17] = INT32_MAX;
    return true;
}

int JpegHuffmanDecoder::decodeLong(unsigned next16) const {
    // Codes grow with length, so the first length whose largest code is not exceeded is the right
    // one.
    for (int length = FastBits + 1; length <= 16; ++length) {
        const int32_t code = int32_t(next16 >> (16 - length));
        if (code <= maxCode_[length])
            return length << 8 | symbols_[code + offset_[length]];
    }
    return -1;
}
