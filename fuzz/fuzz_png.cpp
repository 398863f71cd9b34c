// libFuzzer entry: every input through our PNG reader, from memory, and where it gives a
// picture, through Qt's PNG reader as well: once shown, the two must be the same.
#include "displayformat.h"
#include "fuzzimagehandler.h"
#include "pnggamma.h"
#include "pnghandler.h"

#include <QColorSpace>
#include <QLoggingCategory>

namespace {
QImage shown(QImage image, QIODevice &device) {
    if (pngGammaMeansSrgb(device))
        image.setColorSpace(QColorSpace::SRgb);
    prepareForDisplay(image);
    return image;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio=false"));
        return true;
    }();
    Q_UNUSED(quiet);
    FuzzImageHandler<PngHandler>(data, size, 64, true);

    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return 0;
    // Both inflaters, whichever the input's size would choose.
    for (const PngInflater inflater : {PngInflater::IsalInPieces, PngInflater::LibdeflateWhole}) {
        buffer.seek(0);
        PngHandler ours;
        ours.setDevice(&buffer);
        ours.setThreadCount(3);
        ours.setInflater(inflater);
        QImage picture;
        if (!ours.read(&picture))
            continue;
        const QImage oursShown = shown(picture, buffer);
        buffer.seek(0);
        QImageReader qts(&buffer, "png");
        QImage reference;
        if (!qts.read(&reference) || shown(reference, buffer) != oursShown)
            __builtin_trap();
    }
    return 0;
}
