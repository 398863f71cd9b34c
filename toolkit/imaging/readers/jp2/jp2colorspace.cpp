#include "jp2colorspace.h"

namespace {

constexpr qsizetype profileClassOffset = 12;
const QByteArray inputClass("scnr");
const QByteArray displayClass("mntr");

} // namespace

QColorSpace colorSpaceFromIccProfile(const QByteArray &profile) {
    QColorSpace colorSpace = QColorSpace::fromIccProfile(profile);
    if (colorSpace.isValid() || profile.size() < profileClassOffset + 4 ||
        profile.mid(profileClassOffset, 4) != inputClass)
        return colorSpace;
    // Qt 6.4 takes display profiles only, but JP2 files usually embed input (scanner/camera)
    // profiles. For the matrix/TRC profiles JP2 allows, the class does not change the colours.
    QByteArray asDisplay = profile;
    asDisplay.replace(profileClassOffset, 4, displayClass);
    return QColorSpace::fromIccProfile(asDisplay);
}
