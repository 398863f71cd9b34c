#include "pnggamma.h"

#include <QByteArray>
#include <QIODevice>

#include <array>
#include <optional>

namespace {
// libpng's fixed point: 100000 is 1.0.
constexpr qint64 FixedOne = 100000;
// libpng's PNG_GAMMA_THRESHOLD_FIXED: gamma products within 5% of 1.0 count as no change.
constexpr qint64 GammaThreshold = 5000;
// libpng's tolerance when it compares cHRM with the sRGB primaries: 0.01 on every value.
constexpr qint64 PrimariesTolerance = 1000;
// White x, y; red x, y; green x, y; blue x, y, in cHRM's order (ITU-R BT.709).
constexpr std::array<qint64, 8> SrgbChromaticities = {31270, 32900, 64000, 33000,
                                                      30000, 60000, 15000, 6000};
// Colour chunks come before the image data; a file that has not reached it by then holds
// nothing this check can use.
constexpr int MaxChunksExamined = 1000;

quint32 bigEndian32(const uchar *p) {
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// libpng's png_gamma_not_sRGB, negated: the file gamma times 2.2, rounded as libpng rounds
// it, lies within the threshold of 1.0.
bool gammaIsSrgb(qint64 gamma) {
    if (gamma <= 0 || gamma >= FixedOne)
        return false;
    const qint64 product = (gamma * 11 + 2) / 5;
    return product >= FixedOne - GammaThreshold && product <= FixedOne + GammaThreshold;
}

bool primariesAreSrgb(const QByteArray &chrm) {
    const auto *data = reinterpret_cast<const uchar *>(chrm.constData());
    for (int i = 0; i < 8; ++i)
        if (qAbs(qint64(bigEndian32(data + 4 * i)) - SrgbChromaticities[i]) > PrimariesTolerance)
            return false;
    return true;
}

struct ColourChunks {
    bool srgb = false;
    bool iccp = false;
    std::optional<qint64> gamma;
    std::optional<QByteArray> chromaticities;
};

// The colour chunks Qt's reader uses: before PLTE and IDAT, the first of each kind, whatever
// their CRC says (the reader takes them all the same). nullopt when the file is no PNG.
std::optional<ColourChunks> readColourChunks(QIODevice &device) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (device.read(8) != signature)
        return std::nullopt;
    ColourChunks chunks;
    for (int i = 0; i < MaxChunksExamined; ++i) {
        const QByteArray header = device.read(8);
        if (header.size() != 8)
            break;
        const auto *h = reinterpret_cast<const uchar *>(header.constData());
        const quint32 length = bigEndian32(h);
        const QByteArray type = header.mid(4, 4);
        if (length > 0x7fffffffu || type == "IDAT" || type == "PLTE" || type == "IEND")
            break;
        const bool wanted = type == "gAMA" || type == "cHRM";
        if (type == "sRGB")
            chunks.srgb = true;
        else if (type == "iCCP")
            chunks.iccp = true;
        if (!wanted || length > 32) {
            if (!device.seek(device.pos() + qint64(length) + 4))
                break;
            continue;
        }
        const QByteArray data = device.read(length);
        if (data.size() != qsizetype(length) || !device.seek(device.pos() + 4))
            break;
        if (type == "gAMA" && length == 4 && !chunks.gamma)
            chunks.gamma = bigEndian32(reinterpret_cast<const uchar *>(data.constData()));
        else if (type == "cHRM" && length == 32 && !chunks.chromaticities)
            chunks.chromaticities = data;
    }
    return chunks;
}
} // namespace

bool pngGammaMeansSrgb(QIODevice &device) {
    const qint64 start = device.pos();
    if (!device.seek(0))
        return false;
    const std::optional<ColourChunks> chunks = readColourChunks(device);
    device.seek(start);
    if (!chunks || chunks->srgb || chunks->iccp || !chunks->gamma || !gammaIsSrgb(*chunks->gamma))
        return false;
    return !chunks->chromaticities || primariesAreSrgb(*chunks->chromaticities);
}
