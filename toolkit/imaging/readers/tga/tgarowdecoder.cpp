/*
 * Turns stored TGA pixels into image lines. The constructor decides once per file: it picks the
 * storage layout, builds the lookup table for colour-mapped images and derives the image format.
 * decode() changes none of that state; it writes 8-bit grey itself and leaves 32-bit pixels to
 * decodeColors(). Mirroring comes last on both routes, because it swaps whole output pixels.
 */
#include "tgarowdecoder.h"

#include <algorithm>
#include <cstring>

namespace {

// Repeats the top bits at the bottom so that the full range is reached: 31 gives 248 | 7 = 255, 16
// gives 128 | 4 = 132, and 0 stays 0.
inline uint expand5(uint v) {
    return (v << 3) | (v >> 2);
}

// Alpha is the single top bit, so a pixel is either opaque or fully transparent; without alpha the
// bit is ignored.
inline QRgb from16(uint v, bool withAlpha) {
    const uint alpha = !withAlpha || (v & 0x8000) ? 255 : 0;
    return qRgba(expand5((v >> 10) & 31), expand5((v >> 5) & 31), expand5(v & 31), alpha);
}

inline uint read16(const uchar *p) {
    return p[0] | (uint(p[1]) << 8);
}

QRgb entryColor(const uchar *p, int bits, bool withAlpha) {
    switch (bits) {
    case 15:
        return from16(read16(p), false);
    case 16:
        return from16(read16(p), withAlpha);
    case 24:
        return qRgb(p[2], p[1], p[0]);
    default:
        return qRgba(p[2], p[1], p[0], withAlpha ? p[3] : 255);
    }
}

// Out-of-range indices show as black rather than reading outside the map.
QList<QRgb> buildLookup(const TgaHeader &h, const QByteArray &colorMap, bool withAlpha) {
    // One entry for each value an 8-bit or 16-bit index can take, which is why decodeColors() can
    // look up without a range check.
    QList<QRgb> lookup(h.pixelBits == 8 ? 256 : 65536, qRgb(0, 0, 0));
    const int entryBytes = h.colorMapEntryBytes();
    const auto *entries = reinterpret_cast<const uchar *>(colorMap.constData());
    const qsizetype stored = std::min<qsizetype>(h.colorMapLength, colorMap.size() / entryBytes);
    // Stored entry i belongs to index colorMapFirst + i. With a first index of 250 and 10 entries
    // in a table of 256, entries 0 to 5 fill 250 to 255 and the other four are dropped.
    for (qsizetype i = 0; i < stored && h.colorMapFirst + i < lookup.size(); ++i)
        lookup[h.colorMapFirst + i] =
            entryColor(entries + i * entryBytes, h.colorMapEntryBits, withAlpha);
    return lookup;
}

// In premultiplied pixels no colour may exceed alpha: red 180 with alpha 100 becomes 100.
void clampToAlpha(QRgb *line, int width) {
    for (int i = 0; i < width; ++i) {
        const int a = qAlpha(line[i]);
        line[i] = qRgba(std::min(qRed(line[i]), a), std::min(qGreen(line[i]), a),
                        std::min(qBlue(line[i]), a), a);
    }
}

} // namespace

TgaRowDecoder::TgaRowDecoder(const TgaHeader &header, TgaAlphaUse alphaUse,
                             const QByteArray &colorMap)
    : mirrored_(header.isRightToLeft()) {
    // Unstated leaves the decision to the descriptor's attribute bits; Ignore overrules them.
    const bool withAlpha = header.hasAttributeBits() && alphaUse != TgaAlphaUse::Ignore;
    bool hasAlpha = withAlpha;

    // Grey with alpha becomes a 32-bit colour image, while 16-bit grey without it keeps only the
    // first byte of each pair.
    if (header.isGrey()) {
        layout_ = header.pixelBits == 8 ? Layout::Grey8
                  : withAlpha           ? Layout::GreyAlpha
                                        : Layout::GreyOfGreyAlpha;
        hasAlpha = layout_ == Layout::GreyAlpha;
    } else if (header.isColorMapped()) {
        layout_ = header.pixelBits == 8 ? Layout::Index8 : Layout::Index16;
        // A mapped image has its alpha in the map's entries, not in the indices, so the entry size
        // decides. Entries of 15 or 24 bits have none.
        hasAlpha = withAlpha && (header.colorMapEntryBits == 16 || header.colorMapEntryBits == 32);
        lookup_ = buildLookup(header, colorMap, hasAlpha);
    } else {
        switch (header.pixelBits) {
        case 15:
            layout_ = Layout::Bgr555;
            hasAlpha = false;
            break;
        case 16:
            layout_ = withAlpha ? Layout::Bgra5551 : Layout::Bgr555;
            break;
        case 24:
            layout_ = Layout::Bgr24;
            hasAlpha = false;
            break;
        default:
            layout_ = withAlpha ? Layout::Bgra32 : Layout::Bgrx32;
            break;
        }
    }

    // The order matters: grey layouts are settled first, then opaque colour, so the alpha
    // statement only chooses between the two ARGB formats.
    if (layout_ == Layout::Grey8 || layout_ == Layout::GreyOfGreyAlpha)
        format_ = QImage::Format_Grayscale8;
    else if (!hasAlpha)
        format_ = QImage::Format_RGB32;
    else if (alphaUse == TgaAlphaUse::Premultiplied)
        format_ = QImage::Format_ARGB32_Premultiplied;
    else
        format_ = QImage::Format_ARGB32;
}

void TgaRowDecoder::decode(const uchar *stored, uchar *line, int width) const {
    if (format_ == QImage::Format_Grayscale8) {
        if (layout_ == Layout::Grey8) {
            std::memcpy(line, stored, width);
        } else {
            for (int i = 0; i < width; ++i)
                line[i] = stored[2 * i];
        }
        if (mirrored_)
            std::reverse(line, line + width);
        return;
    }

    // The line must have room for four bytes per pixel here, against one in the grey branch above.
    auto *colors = reinterpret_cast<QRgb *>(line);
    decodeColors(stored, colors, width);
    // Premultiplied data with a colour above its alpha is damaged; keep it a valid pixel.
    if (format_ == QImage::Format_ARGB32_Premultiplied)
        clampToAlpha(colors, width);
    if (mirrored_)
        std::reverse(colors, colors + width);
}

void TgaRowDecoder::decodeColors(const uchar *stored, QRgb *line, int width) const {
    const uchar *p = stored;
    switch (layout_) {
    case Layout::GreyAlpha:
        for (int i = 0; i < width; ++i, p += 2)
            line[i] = qRgba(p[0], p[0], p[0], p[1]);
        break;
    case Layout::Bgr555:
        for (int i = 0; i < width; ++i, p += 2)
            line[i] = from16(read16(p), false);
        break;
    case Layout::Bgra5551:
        for (int i = 0; i < width; ++i, p += 2)
            line[i] = from16(read16(p), true);
        break;
    case Layout::Bgr24:
        for (int i = 0; i < width; ++i, p += 3)
            line[i] = qRgb(p[2], p[1], p[0]);
        break;
    case Layout::Bgrx32:
        for (int i = 0; i < width; ++i, p += 4)
            line[i] = qRgb(p[2], p[1], p[0]);
        break;
    case Layout::Bgra32:
        for (int i = 0; i < width; ++i, p += 4)
            line[i] = qRgba(p[2], p[1], p[0], p[3]);
        break;
    case Layout::Index8:
        for (int i = 0; i < width; ++i)
            line[i] = lookup_[p[i]];
        break;
    case Layout::Index16:
        for (int i = 0; i < width; ++i, p += 2)
            line[i] = lookup_[read16(p)];
        break;
    // decode() finishes these two layouts itself and does not call this method for them.
    case Layout::Grey8:
    case Layout::GreyOfGreyAlpha:
        break;
    }
}
