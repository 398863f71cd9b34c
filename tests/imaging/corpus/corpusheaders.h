#pragma once

#include <QSize>
#include <QString>

// The picture size a file declares in its own header, read independently of the decoders
// under test: BMP and TGA fields directly, TIFF through libtiff's directory reading.
// An invalid size when the header cannot be read.
QSize declaredBmpSize(const QString &path);
QSize declaredTgaSize(const QString &path);
QSize declaredTiffSize(const QString &path);
