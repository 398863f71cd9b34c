#pragma once

#include <QByteArray>
#include <QString>

// How a settings file's bytes map to text: the byte order mark picks the encoding, and the same
// encoding (with its mark) is used to write the text back.
enum class TIniEncoding { Utf8, Utf16LE, Utf16BE };

struct TIniText {
    QString text;
    TIniEncoding encoding = TIniEncoding::Utf8;
};

// A UTF-8 mark, else a UTF-16 LE or BE mark, selects the encoding; no mark means UTF-8. Each run
// of bytes that is not well-formed UTF-8 becomes one U+FFFD; a stray last byte of UTF-16 too.
TIniText DecodeIniText(const QByteArray &bytes);

// The text in the given encoding, preceded by its byte order mark.
QByteArray EncodeIniText(const QString &text, TIniEncoding encoding);
