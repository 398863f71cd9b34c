/*
 * Adds up what a plan holds, with DecodeBudget doing the size arithmetic.
 */
#include "decodeplan.h"

#include "decodebudget.h"

qint64 DecodePlan::pictureBytes() const {
    return DecodeBudget::pictureBytes(size, format);
}

qint64 DecodePlan::displayCopyBytes() const {
    if (format == QImage::Format_Invalid || QImage::toPixelFormat(format).bitsPerPixel() == 32)
        return 0;
    return DecodeBudget::pictureBytes(size, QImage::Format_RGB32);
}

qint64 DecodePlan::peakBytes() const {
    using namespace DecodeBudget;
    const qint64 picture = pictureBytes();
    const qint64 copy = displayCopyBytes();
    if (picture < 0 || copy < 0 || workingBytes < 0 || fileBytes < 0)
        return -1;
    // The buffers and the display copy are not held together: picture 300, buffers 100, file 20
    // and copy 400 peak at 700, not 820.
    return saturatingAdd(picture, qMax(saturatingAdd(workingBytes, fileBytes), copy));
}
