/*
 * Turns the bytes of an INI file into text and back, choosing the encoding by the byte order mark.
 * Decoding strips the mark and reports the encoding, which the caller passes back when encoding so
 * that the file keeps its form.
 */
#include "initextcodec.h"

#include "escapedutf8.h"

namespace {

constexpr char16_t ReplacementCharacter = u'\uFFFD';

QString decodeUtf16(const unsigned char *data, qsizetype size, bool littleEndian) {
    QString text;
    // The extra place is for an odd last byte: 5 bytes give two units and one U+FFFD. Surrogates
    // pass through unpaired or paired, unit by unit.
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

IniText decodeIniText(const QByteArray &bytes) {
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {decodeEscapedUtf8(bytes.constData() + 3, size - 3), IniEncoding::Utf8};
    if (bytes.startsWith("\xFF\xFE"))
        return {decodeUtf16(data + 2, size - 2, true), IniEncoding::Utf16LE};
    if (bytes.startsWith("\xFE\xFF"))
        return {decodeUtf16(data + 2, size - 2, false), IniEncoding::Utf16BE};
    // Without a mark, an empty file included, the bytes count as UTF-8.
    return {decodeEscapedUtf8(bytes), IniEncoding::Utf8};
}

QByteArray encodeIniText(const QString &text, IniEncoding encoding) {
    if (encoding == IniEncoding::Utf8)
        return QByteArray("\xEF\xBB\xBF") + encodeEscapedUtf8(text);

    const bool littleEndian = encoding == IniEncoding::Utf16LE;
    QByteArray bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes += littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // Split by shifts, so the result does not depend on the machine's byte order: "A" in big
        // endian gives 00 41 after the mark.
        const char low = char(unit & 0xFF);
        const char high = char(unit >> 8);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}
