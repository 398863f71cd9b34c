#pragma once

class QImage;

// 8 bits per channel, premultiplied alpha where there is alpha, sRGB; conversions in place
// where Qt can, so that a large picture is not held twice.
void prepareForDisplay(QImage &image);
