#include "initextcodec.h"

namespace {

constexpr char16_t ReplacementCharacter = u'\uFFFD';

bool IsContinuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return byte >= low && byte <= high;
}

// Length of the well-formed UTF-8 sequence at data[i], or 0 when none starts there. The ranges
// of the second byte exclude overlong forms, surrogates and values beyond U+10FFFF.
int SequenceLength(const unsigned char *data, qsizetype size, qsizetype i) {
    const unsigned char lead = data[i];
    const qsizetype left = size - i;
    auto next = [&](int k, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return k < left && IsContinuation(data[i + k], low, high);
    };
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return next(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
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

QString DecodeUtf8(const unsigned char *data, qsizetype size) {
    QString text;
    text.reserve(size);
    bool inBadRun = false;
    for (qsizetype i = 0; i < size;) {
        const int length = SequenceLength(data, size, i);
        if (length == 0) {
            if (!inBadRun)
                text += QChar(ReplacementCharacter);
            inBadRun = true;
            ++i;
            continue;
        }
        inBadRun = false;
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

QString DecodeUtf16(const unsigned char *data, qsizetype size, bool littleEndian) {
    QString text;
    text.reserve(size / 2 + 1);
    for (qsizetype i = 0; i + 1 < size; i += 2) {
        const char16_t unit = littleEndian ? char16_t(data[i] | data[i + 1] << 8)
                                           : char16_t(data[i] << 8 | data[i + 1]);
        text += QChar(unit);
    }
    if (size % 2 != 0)
        text += QChar(ReplacementCharacter);
    return text;
}

} // namespace

TIniText DecodeIniText(const QByteArray &bytes) {
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {DecodeUtf8(data + 3, size - 3), TIniEncoding::Utf8};
    if (bytes.startsWith("\xFF\xFE"))
        return {DecodeUtf16(data + 2, size - 2, true), TIniEncoding::Utf16LE};
    if (bytes.startsWith("\xFE\xFF"))
        return {DecodeUtf16(data + 2, size - 2, false), TIniEncoding::Utf16BE};
    return {DecodeUtf8(data, size), TIniEncoding::Utf8};
}

QByteArray EncodeIniText(const QString &text, TIniEncoding encoding) {
    if (encoding == TIniEncoding::Utf8)
        return QByteArray("\xEF\xBB\xBF") + text.toUtf8();

    const bool littleEndian = encoding == TIniEncoding::Utf16LE;
    QByteArray bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes += littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        const char low = char(unit & 0xFF);
        const char high = char(unit >> 8);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}
