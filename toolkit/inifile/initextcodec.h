#pragma once

#include <QByteArray>
#include <QString>

// How a settings file's bytes map to text: the byte order mark picks the encoding, and the same
// encoding (with its mark) is used to write the text back.
enum class IniEncoding { Utf8, Utf16LE, Utf16BE };

struct IniText {
    QString text;
    IniEncoding encoding = IniEncoding::Utf8;
};

// A UTF-8 mark, else a UTF-16 LE or BE mark, selects the encoding; no mark means UTF-8. Bytes
// that are not well-formed UTF-8 are held as escaped bytes (escapedutf8.h), so that text
// written back unchanged keeps them; a stray last byte of UTF-16 becomes U+FFFD.
IniText decodeIniText(const QByteArray &bytes);

// The text in the given encoding, preceded by its byte order mark; in UTF-8 escaped bytes go
// back as the bytes they hold.
QByteArray encodeIniText(const QString &text, IniEncoding encoding);
