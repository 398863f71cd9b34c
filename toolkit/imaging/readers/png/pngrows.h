#pragma once

#include "pnglayout.h"

#include <QImage>

// The picture Qt's reader makes of the layout, brought to the display form where that is
// 8 bits a channel (Format_RGB32 or premultiplied ARGB32); 16-bit files keep Qt's 16-bit
// format, for the display form's own conversion.
QImage::Format pngPictureFormat(const PngLayout &layout);

// Whether every row of the inflated data starts with a filter type PNG defines (0 to 4); the
// index of the first row that does not, or -1.
qint64 firstBadFilterRow(const PngLayout &layout, const uchar *filtered);

// Undoes the row filters in place and writes the pixels into the picture (of the layout's size
// and pngPictureFormat()), on up to `threads` threads: each takes a strip of columns and follows
// the strip to its left one row behind, since a row's filters read the pixels to their left and
// above. The filter types must have been checked.
void unfilterIntoPicture(const PngLayout &layout, uchar *filtered, QImage &picture, int threads);
