#pragma once

#include <QtGlobal>

#include <optional>

class QIODevice;

enum class BmpCompression { Rgb, Rle8, Rle4, BitFields, Jpeg, Png };

// Everything the decoder needs from the file and info headers, already checked for
// consistency. Offsets are relative to the start of the file.
struct BmpHeader {
    qint64 fileSize = 0;
    qint64 pixelOffset = 0;
    qint64 paletteOffset = 0;
    int paletteEntrySize = 4;
    // Entries actually stored, at most 2^bitCount; zero for direct colour.
    int paletteEntries = 0;
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitCount = 0;
    BmpCompression compression = BmpCompression::Rgb;
    // Used for 16, 24 and 32 bits per pixel; defaults filled in for BI_RGB.
    quint32 redMask = 0;
    quint32 greenMask = 0;
    quint32 blueMask = 0;
    quint32 alphaMask = 0;
    // Size of the embedded stream for BI_JPEG / BI_PNG when the header declares it.
    quint32 imageSize = 0;
    qint64 profileOffset = 0;
    qint64 profileSize = 0;
};

// True when the first bytes look like a BMP file this reader understands.
bool looksLikeBmp(const QByteArray &start);

// Reads the headers from the device's current position, which is taken as the start of
// the file. Leaves the device positioned anywhere; returns nothing on any inconsistency.
std::optional<BmpHeader> readBmpHeader(QIODevice *device);
