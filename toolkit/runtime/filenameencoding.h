#pragma once

#include "escapedutf8.h"

// File names as the system holds them (bytes) and as text. Names that are UTF-8 read as such;
// other bytes are kept as escaped bytes, so that every name read from the system, made into
// text and encoded again names the same file. Qt's own decoding would replace them.
inline QString decodeFileName(const QByteArray &name) {
    return decodeEscapedUtf8(name);
}
inline QByteArray encodeFileName(const QString &name) {
    return encodeEscapedUtf8(name);
}
