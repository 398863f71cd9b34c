#pragma once

#include <QtGlobal>

class QIODevice;

// What a TGA 2.0 extension area says about the alpha channel.
enum class TgaAlphaUse {
    Unstated,      // no footer or extension area: the descriptor's attribute bits decide
    Ignore,        // attributes type 0-2: whatever is in the attribute bits is not alpha
    Straight,      // attributes type 3
    Premultiplied, // attributes type 4
};

// Looks for the footer at the end of the device and the extension area it points to. Offsets
// are taken from fileStart; the device position is left where it was.
TgaAlphaUse readTgaAlphaUse(QIODevice *device, qint64 fileStart);
