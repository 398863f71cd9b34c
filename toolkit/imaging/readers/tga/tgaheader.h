#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

// The fixed header that opens every TGA file. TGA has no magic number, so parse() is strict:
// it only accepts field combinations that make a readable image.
struct TgaHeader {
    static constexpr int Size = 18;

    quint8 idLength = 0;
    quint8 colorMapType = 0;
    quint8 imageType = 0;
    quint16 colorMapFirst = 0;
    quint16 colorMapLength = 0;
    quint8 colorMapEntryBits = 0;
    quint16 width = 0;
    quint16 height = 0;
    quint8 pixelBits = 0;
    quint8 descriptor = 0;

    static std::optional<TgaHeader> parse(QByteArrayView bytes);

    bool isRunLength() const { return imageType >= 9; }
    bool isColorMapped() const { return (imageType & 7) == 1; }
    bool isGrey() const { return (imageType & 7) == 3; }
    bool hasAttributeBits() const { return (descriptor & 0x0f) != 0; }
    bool isTopDown() const { return descriptor & 0x20; }
    bool isRightToLeft() const { return descriptor & 0x10; }
    int pixelBytes() const { return (pixelBits + 7) / 8; }
    int colorMapEntryBytes() const { return (colorMapEntryBits + 7) / 8; }
    qint64 colorMapBytes() const {
        return colorMapType == 1 ? qint64(colorMapLength) * colorMapEntryBytes() : 0;
    }
};
