/*
 * Two templates turn a number into as many bytes as its type holds; the fixed-width wrappers fix
 * that type, so a plain int literal cannot change the field's length.
 */
#pragma once

#include <QByteArray>
#include <QtEndian>

// Numbers as the bytes a file format stores them in, for fixtures written byte by byte.
template <class T> QByteArray bigEndianBytes(T value) {
    QByteArray bytes(qsizetype(sizeof(T)), '\0');
    // Writes through a raw pointer, which cannot grow the array, so it is sized beforehand.
    qToBigEndian(value, bytes.data());
    return bytes;
}
template <class T> QByteArray littleEndianBytes(T value) {
    QByteArray bytes(qsizetype(sizeof(T)), '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

inline QByteArray bigEndian16(quint16 value) {
    return bigEndianBytes(value);
}
inline QByteArray bigEndian32(quint32 value) {
    return bigEndianBytes(value);
}
inline void appendBigEndian16(QByteArray &bytes, quint16 value) {
    bytes.append(bigEndianBytes(value));
}
inline void appendBigEndian32(QByteArray &bytes, quint32 value) {
    bytes.append(bigEndianBytes(value));
}
inline void appendLittleEndian16(QByteArray &bytes, quint16 value) {
    bytes.append(littleEndianBytes(value));
}
// Appends 0x01020304 as 04 03 02 01, whatever the host's byte order.
inline void appendLittleEndian32(QByteArray &bytes, quint32 value) {
    bytes.append(littleEndianBytes(value));
}
