#pragma once

#include "pnglayout.h"

#include <QImage>

#include <functional>

// The picture Qt's reader makes of the layout, brought to the display form where that is
// 8 bits a channel (Format_RGB32 or premultiplied ARGB32); 16-bit files keep Qt's 16-bit
// format, for the display form's own conversion.
QImage::Format pngPictureFormat(const PngLayout &layout);
// The format Qt's reader decodes the layout to, before the display form.
QImage::Format qtPngFormat(const PngLayout &layout);

// Produces the filtered rows (the layout's filteredBytes()) into the buffer given, telling how
// many bytes of it are written so far; false when it fails.
using PngRowSource = std::function<bool(uchar *rows, const std::function<void(qint64)> &written)>;

// Makes the picture (of the layout's size and pngPictureFormat()) on up to `threads` threads:
// one runs the source, the others undo the row filters behind it in place and write the pixels,
// each in a strip of columns that follows the strip to its left a few rows behind, since a row's
// filters read the pixels to their left and above. A source that streams keeps its thread; one
// that gives all rows at once takes a strip after. With one thread the source runs first. False
// where the source fails or a row has a filter type PNG does not define.
bool decodePngRows(const PngLayout &layout, const PngRowSource &source, bool sourceStreams,
                   uchar *rows, QImage &picture, int threads);
