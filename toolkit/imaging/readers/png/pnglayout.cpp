/*
 * Walks a PNG's chunks from the signature to the first IDAT and builds a PngLayout from them, or
 * refuses the file with a reason. One loop frames each chunk, checks its CRC and hands it to a
 * dispatcher, whose handlers fill a shared layout and a set of "seen" flags. Those flags enforce
 * chunk order: the header comes first, and palette, transparency and colour chunks are judged
 * against what came before. The colour chunks are only noted on the way and weighed together once
 * IDAT is reached. The chunk framing helpers at the top are shared with the code that reads the
 * image data.
 */
#include "pnglayout.h"

#include "pnggamma.h"

#include <QByteArray>
#include <QIODevice>

#include <cstring>
#include <isa-l/crc.h>

namespace PngChunk {
// Each byte is widened to quint32 before the shift, since a byte of 0x80 or more shifted left by
// 24 would overflow a signed int. The bytes 00 00 01 00 give 256.
quint32 bigEndian32(const uchar *p) {
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

bool validName(const uchar *name) {
    for (int i = 0; i < 4; ++i)
        if (!((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= 'a' && name[i] <= 'z')))
            return false;
    return true;
}

// Bit 0x20 is what separates lower from upper case in ASCII, so a capital first letter means
// critical: 'I' (0x49) in IHDR has it clear, 'g' (0x67) in gAMA has it set.
bool isCritical(const uchar *name) {
    return (name[0] & 0x20) == 0;
}

quint32 crc(const uchar *name, const uchar *data, qsizetype length) {
    return crcMore(crc32_gzip_refl(0, name, 4), data, length);
}

// Takes a finished CRC and carries on from it, so data may be fed in pieces with the same result
// as in one go. An empty piece leaves the CRC as it is and its pointer unread.
quint32 crcMore(quint32 crc, const uchar *data, qsizetype length) {
    return length > 0 ? crc32_gzip_refl(crc, data, quint64(length)) : crc;
}
} // namespace PngChunk

namespace {
// libpng's default limits on the picture's width and height.
constexpr quint32 MostSide = 1000000;

int channelsOf(PngColourType type) {
    switch (type) {
    case PngColourType::Grey:
    case PngColourType::Palette:
        return 1;
    case PngColourType::GreyAlpha:
        return 2;
    case PngColourType::Rgb:
        return 3;
    case PngColourType::RgbAlpha:
        return 4;
    }
    // Reached only by a value outside the enumeration.
    return 0;
}

// Guards the cast to PngColourType in takeHeader(): 1, 5 and anything above 6 have no enumerator.
bool knownColourType(int type) {
    return type == 0 || type == 2 || type == 3 || type == 4 || type == 6;
}

// Which colour chunks have been met, for finish() to weigh. sRGB is not here because its flag is
// part of the result, PngLayout::srgbChunk.
struct ColourChunks {
    bool gamma = false;
    bool chromaticities = false;
    bool iccp = false;
};

// Good for one read(): the layout and the seen flags build up and are not reset. The device's
// position at construction counts as the file's start, so a PNG may lie anywhere within the
// device.
class LayoutReader {
public:
    LayoutReader(QIODevice &device, DecodeFailure *why)
        : device_(device), start_(device.pos()), why_(why) {}

    std::optional<PngLayout> read() {
        static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
        if (device_.read(8) != signature)
            return refuse(DecodeFailure::notThisFormat(QStringLiteral("PNG")));
        // Each pass consumes 12 bytes of framing (length, name, CRC) and the data. After the
        // 8-byte signature, IHDR with its 13 bytes of data ends at 33, which is `at` for the
        // second chunk.
        for (int index = 0;; ++index) {
            const qint64 at = device_.pos() - start_;
            const QByteArray header = device_.read(8);
            if (header.size() != 8)
                return damaged(at, QStringLiteral("the file ends before the image data"));
            const auto *h = reinterpret_cast<const uchar *>(header.constData());
            const quint32 length = PngChunk::bigEndian32(h);
            const uchar *name = h + 4;
            if (length > 0x7fffffffu || !PngChunk::validName(name))
                return damaged(at, QStringLiteral("a chunk's length or name is invalid"));
            if (index == 0 && std::memcmp(name, "IHDR", 4) != 0)
                return damaged(at, QStringLiteral("the first chunk is not IHDR"));
            // Tested before the size limit below, so image data may come in chunks of any valid
            // length. Only the IDAT's header has been read here; its data and CRC are left unread.
            if (std::memcmp(name, "IDAT", 4) == 0) {
                if (index == 0 ||
                    (layout_.colourType == PngColourType::Palette && layout_.palette.isEmpty()))
                    return damaged(at, QStringLiteral("image data before IHDR or PLTE"));
                layout_.firstIdat = at;
                return finish();
            }
            // Checked before the data is read, which bounds the memory a stated length can ask
            // for. It holds for critical chunks too.
            if (length > PngChunk::MostAncillaryBytes)
                return unsupported(QStringLiteral("a chunk of more than 8 MB before the data"));
            const QByteArray data = device_.read(length);
            const QByteArray stored = device_.read(4);
            if (data.size() != qsizetype(length) || stored.size() != 4)
                return damaged(at, QStringLiteral("a chunk ends early"));
            const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
            if (PngChunk::crc(name, bytes, length) !=
                PngChunk::bigEndian32(reinterpret_cast<const uchar *>(stored.constData())))
                return damaged(at, QStringLiteral("a chunk's CRC does not match"));
            // take() has already stored the reason.
            if (!take(name, bytes, length, at))
                return std::nullopt;
        }
    }

private:
    std::optional<PngLayout> refuse(DecodeFailure failure) {
        if (why_)
            *why_ = std::move(failure);
        return std::nullopt;
    }
    std::optional<PngLayout> damaged(qint64 byte, const QString &what) {
        return refuse(DecodeFailure::damaged(byte, what));
    }
    std::optional<PngLayout> unsupported(const QString &what) {
        return refuse(DecodeFailure::unsupported(what));
    }
    // refuse() for the handlers that answer with a bool.
    bool reject(DecodeFailure failure) {
        refuse(std::move(failure));
        return false;
    }

    // Sends a chunk with a matching CRC to its handler; false ends the read. Ancillary chunks not
    // named here are accepted and skipped, while an unknown critical one is refused.
    bool take(const uchar *name, const uchar *data, quint32 length, qint64 at) {
        const auto is = [name](const char *type) { return std::memcmp(name, type, 4) == 0; };
        const auto invalid = [&](const char *what) {
            return reject(DecodeFailure::damaged(at, QString::fromLatin1(what)));
        };
        if (is("IHDR"))
            return seenHeader_ ? invalid("a second IHDR") : takeHeader(data, length, at);
        if (is("PLTE"))
            return takePalette(data, length, at);
        if (is("tRNS"))
            return takeTransparency(data, length, at);
        if (is("gAMA") || is("cHRM") || is("sRGB") || is("iCCP")) {
            // libpng ignores a colour chunk after the palette or a second one of a kind.
            if (seenPalette_)
                return invalid("a colour chunk after PLTE");
            // A reference, so that one test and one assignment serve all four kinds of chunk.
            bool &seen = is("gAMA")   ? colour_.gamma
                         : is("cHRM") ? colour_.chromaticities
                         : is("iCCP") ? colour_.iccp
                                      : layout_.srgbChunk;
            if (seen)
                return invalid("a colour chunk twice");
            // The length is tested first, so data[0] is not read from an empty chunk.
            if (is("sRGB") && (length != 1 || data[0] > 3))
                return invalid("an invalid sRGB chunk");
            seen = true;
            return true;
        }
        if (is("IEND"))
            return invalid("IEND before the image data");
        if (PngChunk::isCritical(name))
            return invalid("an unknown critical chunk");
        return true;
    }

    // Fills the layout before judging it, as a refused layout is never returned. Broken values are
    // reported as damaged before valid but undecoded features are reported as unsupported. The
    // limit on the sides also keeps later sums in range: at most 1000000 rows of 8000001 bytes fit
    // easily in a qint64.
    bool takeHeader(const uchar *d, quint32 length, qint64 at) {
        if (length != 13)
            return reject(DecodeFailure::damaged(at, QStringLiteral("IHDR is not 13 bytes")));
        layout_.width = PngChunk::bigEndian32(d);
        layout_.height = PngChunk::bigEndian32(d + 4);
        layout_.bitDepth = d[8];
        const int type = d[9];
        if (layout_.width == 0 || layout_.height == 0 || layout_.width > MostSide ||
            layout_.height > MostSide || !knownColourType(type) || d[10] != 0 || d[11] != 0 ||
            d[12] > 1)
            return reject(DecodeFailure::damaged(at, QStringLiteral("IHDR is invalid")));
        layout_.colourType = PngColourType(type);
        if (d[12] != 0)
            return reject(DecodeFailure::unsupported(QStringLiteral("an interlaced PNG")));
        if (layout_.bitDepth != 8 &&
            (layout_.bitDepth != 16 || layout_.colourType == PngColourType::Palette))
            return reject(DecodeFailure::unsupported(
                QStringLiteral("a PNG of %1 bits a sample").arg(layout_.bitDepth)));
        seenHeader_ = true;
        return true;
    }

    // PLTE must precede tRNS and has no place in grey files. Its length is a whole number of
    // three-byte entries, at most 256 of them (768 bytes).
    bool takePalette(const uchar *d, quint32 length, qint64 at) {
        const PngColourType type = layout_.colourType;
        if (seenPalette_ || seenTransparency_ || type == PngColourType::Grey ||
            type == PngColourType::GreyAlpha || length == 0 || length % 3 != 0 || length > 3 * 256)
            return reject(DecodeFailure::damaged(at, QStringLiteral("PLTE is invalid here")));
        seenPalette_ = true;
        if (type != PngColourType::Palette)
            return true; // a suggestion for displays of few colours; not used to decode
        for (quint32 i = 0; i < length; i += 3)
            layout_.palette.append(qRgb(d[i], d[i + 1], d[i + 2]));
        return true;
    }

    // What tRNS holds depends on the colour type: an opacity for each palette entry, or one colour
    // key for grey and RGB. Types with an alpha channel may not have it.
    bool takeTransparency(const uchar *d, quint32 length, qint64 at) {
        const auto invalid = [&] {
            return reject(DecodeFailure::damaged(at, QStringLiteral("tRNS is invalid here")));
        };
        if (seenTransparency_)
            return invalid();
        seenTransparency_ = true;
        switch (layout_.colourType) {
        case PngColourType::Palette:
            // A tRNS ahead of PLTE fails here as well, since the palette is still empty. One
            // shorter than the palette is fine: with 2 bytes for 4 colours, the last two stay
            // opaque from qRgb().
            if (length == 0 || length > quint32(layout_.palette.size()))
                return invalid();
            for (quint32 i = 0; i < length; ++i)
                layout_.palette[i] = qRgba(qRed(layout_.palette[i]), qGreen(layout_.palette[i]),
                                           qBlue(layout_.palette[i]), d[i]);
            return true;
        case PngColourType::Grey:
        case PngColourType::Rgb: {
            const quint32 samples = layout_.colourType == PngColourType::Grey ? 1 : 3;
            if (length != 2 * samples)
                return invalid();
            if (layout_.bitDepth == 16)
                return reject(DecodeFailure::unsupported(QStringLiteral("16 bits with tRNS")));
            std::array<quint16, 3> key{};
            for (quint32 i = 0; i < samples; ++i) {
                // Key samples take two bytes even in 8-bit files: 00 FF is 255 and passes, 01 00
                // is 256 and can match no 8-bit sample. For grey, the second and third samples
                // stay 0.
                key[i] = quint16(d[2 * i] << 8 | d[2 * i + 1]);
                if (key[i] > 255)
                    return invalid(); // libpng warns and Qt's reader reads such keys its own way
            }
            layout_.transparent = key;
            return true;
        }
        case PngColourType::GreyAlpha:
        case PngColourType::RgbAlpha:
            return invalid();
        }
        return invalid();
    }

    // Runs at the first IDAT, when all the colour chunks ahead of it are known.
    std::optional<PngLayout> finish() {
        // The colour chunks Qt's reader leaves as they are once shown: none, a lone sRGB chunk,
        // or a gamma (and primaries) that mean sRGB as libpng reads them.
        if (colour_.iccp)
            return unsupported(QStringLiteral("an embedded colour profile"));
        // gAMA or cHRM beside an sRGB chunk is refused without a further look. Otherwise the
        // device goes back to the file's start for pngGammaMeansSrgb() and then returns to just
        // behind the IDAT header. A device that cannot seek back is refused too.
        if (colour_.gamma || colour_.chromaticities) {
            const qint64 here = device_.pos();
            const bool srgb =
                !layout_.srgbChunk && device_.seek(start_) && pngGammaMeansSrgb(device_);
            device_.seek(here);
            if (!srgb)
                return unsupported(QStringLiteral("colour chunks that change the pixels"));
        }
        return layout_;
    }

    QIODevice &device_;
    const qint64 start_;
    // May be null, when the caller does not want the reason; left untouched on success.
    DecodeFailure *why_;
    PngLayout layout_;
    ColourChunks colour_;
    bool seenHeader_ = false;
    bool seenPalette_ = false;
    bool seenTransparency_ = false;
};
} // namespace

int PngLayout::channels() const {
    return channelsOf(colourType);
}

std::optional<PngLayout> readPngLayout(QIODevice &device, DecodeFailure *why) {
    return LayoutReader(device, why).read();
}
