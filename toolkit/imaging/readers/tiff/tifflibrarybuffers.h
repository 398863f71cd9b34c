#pragma once

#include <QtGlobal>

class QIODevice;

// What libtiff itself holds beside the picture while a reader built on it (Qt's among them)
// decodes the file at the device's position, as tiffLibraryWorkingBytes() counts it. 0 when the
// file is no TIFF; the device's position is kept.
qint64 tiffLibraryBufferBytes(QIODevice *device);
