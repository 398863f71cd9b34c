// libFuzzer entry: every input through our PNG reader, from memory, and then with its chunks'
// CRCs made right through ours and, where it gives a picture, Qt's PNG reader: once shown, the
// two must be the same.
#include "displayformat.h"
#include "fuzzimagehandler.h"
#include "pnggamma.h"
#include "pnghandler.h"

#include <QColorSpace>
#include <QLoggingCategory>

#include <zlib.h>

namespace {
quint32 bigEndian32(const uchar *p) {
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// The input with every whole chunk's CRC made right, so that mutations reach past the CRC
// checks of both readers into the chunks and the image data.
QByteArray withGoodCrcs(QByteArray bytes) {
    auto *p = reinterpret_cast<uchar *>(bytes.data());
    for (qsizetype at = 8; at + 12 <= bytes.size();) {
        const quint32 length = bigEndian32(p + at);
        if (length > quint32(bytes.size() - at - 12))
            break;
        const quint32 crc = quint32(crc32(0, p + at + 4, uInt(length) + 4));
        for (int i = 0; i < 4; ++i)
            p[at + 8 + length + i] = uchar(crc >> (24 - 8 * i));
        at += 12 + qsizetype(length);
    }
    return bytes;
}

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
        withGoodCrcs(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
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
