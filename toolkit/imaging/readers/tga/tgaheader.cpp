/*
 * Reads the little-endian fields of the 18-byte TGA header and accepts them only in combinations
 * the row decoder can handle. The decoder sizes its buffers and tables by these fields without
 * checking them again, so loosening a rule here means changing the decoder too.
 */
#include "tgaheader.h"

#include <QtEndian>

namespace {

bool isValidEntrySize(int bits) {
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// The type is masked with 7, so run-length types 9 and 11 count as 1 and 3 and follow the same
// rules as their raw forms.
bool isValidPixelSize(const TgaHeader &h) {
    if (h.isColorMapped())
        return h.pixelBits == 8 || h.pixelBits == 16;
    if (h.isGrey())
        return h.pixelBits == 8 || h.pixelBits == 16;
    return isValidEntrySize(h.pixelBits);
}

bool isValid(const TgaHeader &h) {
    switch (h.imageType) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 11:
        break;
    default:
        return false;
    }
    if (h.colorMapType > 1)
        return false;
    // Together with the entry size check below, this keeps the entry byte count above zero, by
    // which the lookup table's builder divides.
    if (h.isColorMapped() && (h.colorMapType != 1 || h.colorMapLength == 0))
        return false;
    // A map in a true-colour or grey file is skipped, but its entry size must still be sound.
    if (h.colorMapType == 1 && !isValidEntrySize(h.colorMapEntryBits))
        return false;
    if (!isValidPixelSize(h))
        return false;
    if (h.width == 0 || h.height == 0)
        return false;
    // Interleaved storage went out of use with the 1980s hardware that needed it.
    return (h.descriptor & 0xc0) == 0;
}

} // namespace

std::optional<TgaHeader> TgaHeader::parse(QByteArrayView bytes) {
    if (bytes.size() < Size)
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    TgaHeader h;
    h.idLength = p[0];
    h.colorMapType = p[1];
    h.imageType = p[2];
    h.colorMapFirst = qFromLittleEndian<quint16>(p + 3);
    h.colorMapLength = qFromLittleEndian<quint16>(p + 5);
    h.colorMapEntryBits = p[7];
    h.width = qFromLittleEndian<quint16>(p + 12);
    h.height = qFromLittleEndian<quint16>(p + 14);
    h.pixelBits = p[16];
    h.descriptor = p[17];
    if (!isValid(h))
        return std::nullopt;
    return h;
}
