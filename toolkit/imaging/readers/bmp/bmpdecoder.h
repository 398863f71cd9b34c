#pragma once

#include <QImage>

class QIODevice;

// Decodes a whole BMP file starting at the device's current position. Before allocating
// it checks what the decode holds against the decode budget and, for
// uncompressed files, against the data the file holds. Returns RGB32, ARGB32 or
// Grayscale8 (indexed files with an all-grey palette); a null image on any failure.
QImage decodeBmp(QIODevice *device);
