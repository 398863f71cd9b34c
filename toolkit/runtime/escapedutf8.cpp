/*
 * Converts between bytes and UTF-16 text without losing malformed input. Decoding walks the bytes
 * sequence by sequence and turns each byte that starts no well-formed sequence into a lone low
 * surrogate; encoding recognises those units and emits the bytes again. This round trip depends on
 * the strict sequence check, which never lets a real sequence decode to a surrogate.
 */
#include "escapedutf8.h"

namespace {

constexpr char16_t ReplacementCharacter = u'\uFFFD';
constexpr char16_t EscapeBase = 0xDC00;

bool isContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// Length of the well-formed UTF-8 sequence at data[i], or 0 when none starts there. The ranges
// of the second byte exclude overlong forms, surrogates and values beyond U+10FFFF.
int sequenceLength(const unsigned char *data, qsizetype size, qsizetype i) {
    const unsigned char lead = data[i];
    const qsizetype left = size - i;
    auto next = [&](int k, unsigned char low = 0x80, unsigned char high = 0xBF) {
        // The bounds test comes first, so a sequence cut off at the end of the data is refused
        // without reading past it.
        return k < left && isContinuation(data[i + k], low, high);
    };
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return next(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        // After 0xED a second byte above 0x9F would encode a surrogate: ED B2 80 would give
        // U+DC80, the same unit as the held byte 0x80. Refused here, its three bytes are held one
        // by one.
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return next(1, low, high) && next(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return next(1, low, high) && next(2) && next(3) ? 4 : 0;
    }
    return 0;
}

void appendUtf8(QByteArray &bytes, char32_t code) {
    if (code < 0x80) {
        bytes += char(code);
    } else if (code < 0x800) {
        bytes += char(0xC0 | code >> 6);
        bytes += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes += char(0xE0 | code >> 12);
        bytes += char(0x80 | (code >> 6 & 0x3F));
        bytes += char(0x80 | (code & 0x3F));
    } else {
        bytes += char(0xF0 | code >> 18);
        bytes += char(0x80 | (code >> 12 & 0x3F));
        bytes += char(0x80 | (code >> 6 & 0x3F));
        bytes += char(0x80 | (code & 0x3F));
    }
}

} // namespace

bool isEscapedByte(QChar c) {
    return c.unicode() >= EscapeBase + 0x80 && c.unicode() <= EscapeBase + 0xFF;
}

QString decodeEscapedUtf8(const char *chars, qsizetype size) {
    const auto *data = reinterpret_cast<const unsigned char *>(chars);
    QString text;
    // Enough for any input: no byte yields more than one unit, and a four-byte sequence yields
    // two.
    text.reserve(size);
    for (qsizetype i = 0; i < size;) {
        const int length = sequenceLength(data, size, i);
        if (length == 0) {
            text += QChar(char16_t(EscapeBase + data[i]));
            // Only one byte is passed over, so the next is tried as a fresh start: E2 82 41 gives
            // U+DCE2, U+DC82 and "A".
            ++i;
            continue;
        }
        // The mask strips the length bits from the lead byte. For E2 82 AC the length is 3, the
        // mask 0x0F and the start value 2; the loop then makes 0x82 and 0x20AC.
        char32_t code = length == 1 ? data[i] : data[i] & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k)
            code = (code << 6) | (data[i + k] & 0x3F);
        if (code >= 0x10000) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(char16_t(code));
        }
        i += length;
    }
    return text;
}

QByteArray encodeEscapedUtf8(QStringView text) {
    QByteArray bytes;
    // A unit takes at most three bytes, and a surrogate pair four for its two units.
    bytes.reserve(text.size() * 3);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (isEscapedByte(c)) {
            bytes += char(c.unicode() - EscapeBase);
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            appendUtf8(bytes, QChar::surrogateToUcs4(c, text[i + 1]));
            // Skips the low half, which could otherwise be taken for a held byte: U+10080 is D800
            // DC80.
            ++i;
        } else if (c.isSurrogate()) {
            appendUtf8(bytes, ReplacementCharacter);
        } else {
            appendUtf8(bytes, c.unicode());
        }
    }
    return bytes;
}

QString withReplacementCharacters(QStringView text) {
    QString plain;
    plain.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        const bool escaped = isEscapedByte(c);
        if (!escaped)
            plain += c;
        else if (!inRun)
            plain += QChar(ReplacementCharacter);
        // Remembers whether the last unit was a held byte, so that "a", U+DCE2, U+DC82, "b" gives
        // a single U+FFFD between the letters.
        inRun = escaped;
    }
    return plain;
}
