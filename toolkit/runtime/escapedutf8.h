#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// UTF-8 that keeps every byte: a byte that is not part of well-formed UTF-8 (always 0x80 or
// above) is held as the lone surrogate U+DC00 + byte, which well-formed UTF-8 never yields, and
// is written back as that byte. Settings lines and file names pass through text unchanged so.

QString decodeEscapedUtf8(const char *data, qsizetype size);
inline QString decodeEscapedUtf8(const QByteArray &bytes) {
    return decodeEscapedUtf8(bytes.constData(), bytes.size());
}

// Held bytes go back as themselves; any other lone surrogate as U+FFFD.
QByteArray encodeEscapedUtf8(QStringView text);

bool isEscapedByte(QChar c);

// The text as plain UTF-8 decoding gives it: each run of held bytes becomes one U+FFFD.
QString withReplacementCharacters(QStringView text);
