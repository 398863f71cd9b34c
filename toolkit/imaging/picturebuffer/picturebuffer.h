#pragma once

#include <QImage>
#include <QSize>

// A buffer on pages chosen for a large picture (largebufferpages.h) that a reader fills in place,
// or a null image where a plain allocation by the reader is the better choice. Nothing is mapped
// ahead: whoever writes a row faults in its pages, the reader's threads each their own.
QImage pictureBuffer(const QSize &size, QImage::Format format, qint64 fileSize);
