#pragma once

#include "decodefailure.h"

#include <QList>
#include <QRgb>
#include <QSize>
#include <QtGlobal>

#include <array>
#include <optional>

class QIODevice;

// The colour models of the PNGs our reader decodes: 8 or 16 bits a sample, not interlaced.
enum class PngColourType { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, RgbAlpha = 6 };

// What the chunks ahead of the image data say about the picture, for a file whose pixels come
// out exactly as Qt's reader (libpng) makes them once shown: everything else is refused.
struct PngLayout {
    quint32 width = 0;
    quint32 height = 0;
    int bitDepth = 8;
    PngColourType colourType = PngColourType::Rgb;
    // Palette files: the colours, with their opacity from tRNS.
    QList<QRgb> palette;
    // Grey and RGB files of 8 bits: the colour key from tRNS (grey in the first sample).
    std::optional<std::array<quint16, 3>> transparent;
    // A valid sRGB chunk: the picture says it is sRGB.
    bool srgbChunk = false;
    // Where the first IDAT chunk's length field lies, from the file's start.
    qint64 firstIdat = 0;

    QSize size() const { return QSize(int(width), int(height)); }
    int channels() const;
    // The bytes of one pixel, the distance the row filters look back.
    int pixelBytes() const { return channels() * bitDepth / 8; }
    qint64 rowBytes() const { return qint64(width) * pixelBytes(); }
    // The inflated image data: each row with its filter byte.
    qint64 filteredBytes() const { return qint64(height) * (1 + rowBytes()); }
};

// Reads the chunks from the PNG signature to the first IDAT at the device's position. Refuses
// (unsupported) interlaced files, fewer than 8 bits a sample, 16 bits with tRNS, and colour
// chunks that make Qt's reader transform the pixels, and (damaged) anything libpng would warn
// about or reject ahead of the image data; those are for Qt's reader to take as it does.
std::optional<PngLayout> readPngLayout(QIODevice &device, DecodeFailure *why);

// PNG chunk framing shared with the image data's reader.
namespace PngChunk {
quint32 bigEndian32(const uchar *p);
// A chunk name libpng accepts: four ASCII letters.
bool validName(const uchar *name);
bool isCritical(const uchar *name);
// The CRC over the chunk's name and data, and over more of its data.
quint32 crc(const uchar *name, const uchar *data, qsizetype length);
quint32 crcMore(quint32 crc, const uchar *data, qsizetype length);
// The longest ancillary chunk libpng reads whole without complaint.
constexpr quint32 MostAncillaryBytes = 8000000;
} // namespace PngChunk
