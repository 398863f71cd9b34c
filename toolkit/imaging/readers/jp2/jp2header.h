#pragma once

#include <QSize>
#include <QtGlobal>

#include <optional>

class QIODevice;

// What a JP2 channel definition box says of the opacity of the whole image.
struct Jp2ChannelDefinition {
    bool present = false; // the header has one: it alone then says which channel is opacity
    quint16 opacity = 0;  // the opacity channel's type: 1 opacity, 2 premultiplied, 0 none
    quint16 colours = 0;  // channels associated with a colour
};

// What the codestream's SIZ marker declares, read without OpenJPEG so that hostile sizes are
// refused before the library allocates anything.
struct Jp2Header {
    bool isBoxFile = false; // JP2 boxes rather than a bare codestream
    QSize size;             // the image area, x1 - x0 by y1 - y0
    quint32 componentCount = 0;
    quint64 sampleCount = 0; // over all components, as OpenJPEG stores them (one int32 each)
    quint64 tileCount = 0;
    quint32 paletteChannels = 0; // columns of a JP2 palette, 0 without one
    Jp2ChannelDefinition channels;
    qint64 codestreamBytesAfterSiz = 0; // bytes left for tile data after the SIZ segment
};

// Signature check only; reads nothing from the device (peek).
bool hasJp2Signature(QIODevice *device);

// Reads the header from the device's current position and restores the position.
std::optional<Jp2Header> readJp2Header(QIODevice *device);

// False when the codestream cannot hold the tiles it declares, which OpenJPEG would allocate
// bookkeeping for up front.
bool hasRoomForTiles(const Jp2Header &header);
