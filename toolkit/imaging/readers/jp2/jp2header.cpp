/*
 * Finds the image geometry, tile count and opacity hints of a JPEG 2000 file by reading a few
 * header bytes directly, with no call into OpenJPEG. readJp2Header tells a bare codestream from a
 * box file by its signature. For a box file, scanBoxes first walks the boxes to collect palette
 * and channel facts and to find the codestream, and parseSiz then decodes the SIZ segment there.
 * Positions are absolute device offsets, so the helpers seek freely and the position is put back
 * at the end. hasRoomForTiles then judges the result without the device.
 */
#include "jp2header.h"

#include <QIODevice>
#include <QtEndian>

#include <limits>

namespace {

// The explicit length is needed because the signature begins with zero bytes: taken as a C string
// it would be empty, and startsWith would then match any input.
const QByteArray boxSignature("\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A", 12);
const QByteArray codestreamSignature("\xFF\x4F\xFF\x51", 4);

// Packs the four characters in the big-endian order readBoxHeader decodes, so "jp2c" gives
// 0x6A703263. The uchar casts keep a negative char from spreading its sign over the higher bytes.
constexpr quint32 boxType(const char (&name)[5]) {
    return quint32(uchar(name[0])) << 24 | quint32(uchar(name[1])) << 16 |
           quint32(uchar(name[2])) << 8 | quint32(uchar(name[3]));
}

// A tile-part needs at least its SOT segment (12 bytes) and the SOD marker.
constexpr quint64 minimumTilePartBytes = 14;
constexpr quint64 maximumTileCount = 65535;

// Callers pass 32-bit values, so the sum cannot wrap in 64 bits; b must not be zero.
quint64 ceilDiv(quint64 a, quint64 b) {
    return (a + b - 1) / b;
}

// Seeks back on every way out of the scope, early returns included. Copying is disabled so that
// the position is restored once.
class PositionRestorer {
public:
    explicit PositionRestorer(QIODevice *device) : device_(device), pos_(device->pos()) {}
    ~PositionRestorer() { device_->seek(pos_); }
    PositionRestorer(const PositionRestorer &) = delete;
    PositionRestorer &operator=(const PositionRestorer &) = delete;

private:
    QIODevice *device_;
    qint64 pos_;
};

// What scanBoxes found; a codestreamStart of -1 means that no codestream box was reached.
struct BoxScan {
    qint64 codestreamStart = -1;
    qint64 codestreamEnd = -1;
    quint32 paletteChannels = 0;
    Jp2ChannelDefinition channels;
};

struct BoxHeader {
    quint32 type = 0;
    qint64 contentStart = 0;
    qint64 end = 0;
};

// Reads the box header at pos inside a range that stops before end. A returned box ends at least 8
// bytes after pos, which is what makes the loops that continue from box.end terminate.
std::optional<BoxHeader> readBoxHeader(QIODevice *device, qint64 pos, qint64 end) {
    uchar head[16];
    if (end - pos < 8 || !device->seek(pos) || device->read(reinterpret_cast<char *>(head), 8) != 8)
        return std::nullopt;
    quint64 length = qFromBigEndian<quint32>(head);
    BoxHeader box;
    box.type = qFromBigEndian<quint32>(head + 4);
    qint64 headerBytes = 8;
    // A 32-bit length of 1 says that the real length follows the type as 64 bits; 0 says that the
    // box runs to the end of the enclosing range.
    if (length == 1) {
        if (device->read(reinterpret_cast<char *>(head + 8), 8) != 8)
            return std::nullopt;
        length = qFromBigEndian<quint64>(head + 8);
        headerBytes = 16;
    } else if (length == 0) {
        length = quint64(end - pos);
    }
    // The length counts the header itself, so a smaller value is malformed, such as a 64-bit
    // length of 12 where the header alone takes 16.
    if (length < quint64(headerBytes))
        return std::nullopt;
    box.contentStart = pos + headerBytes;
    // A box claiming more than its parent holds is cut to the parent's end, so a truncated file
    // can still be read. Comparing before the cast keeps a huge length from overflowing qint64.
    box.end = length > quint64(end - pos) ? end : pos + qint64(length);
    return box;
}

// A palette adds one plane per palette column when OpenJPEG applies it.
quint32 paletteChannelsIn(QIODevice *device, const BoxHeader &headerBox) {
    for (qint64 pos = headerBox.contentStart; pos < headerBox.end;) {
        const auto box = readBoxHeader(device, pos, headerBox.end);
        if (!box)
            return 0;
        if (box->type == boxType("pclr")) {
            uchar counts[3];
            if (box->end - box->contentStart < 3 || !device->seek(box->contentStart) ||
                device->read(reinterpret_cast<char *>(counts), 3) != 3)
                return 0;
            // The third byte is the column count; the two before it hold the number of palette
            // entries.
            return counts[2];
        }
        pos = box->end;
    }
    return 0;
}

// The channel definition box, where the header holds one: each entry names a channel, its type
// (0 colour, 1 opacity, 2 premultiplied opacity) and what it belongs to (0 the whole image, k
// the k-th colour).
Jp2ChannelDefinition channelDefinitionIn(QIODevice *device, const BoxHeader &headerBox) {
    Jp2ChannelDefinition definition;
    for (qint64 pos = headerBox.contentStart; pos < headerBox.end;) {
        const auto box = readBoxHeader(device, pos, headerBox.end);
        if (!box)
            return definition;
        if (box->type == boxType("cdef")) {
            if (!device->seek(box->contentStart))
                return definition;
            // The entry count is 16 bits and an entry takes 6 bytes, so the cap admits the largest
            // valid box while bounding the memory a false box length can claim.
            const QByteArray content =
                device->read(std::min<qint64>(box->end - box->contentStart, 2 + 6 * 65535));
            definition.present = true;
            const auto *p = reinterpret_cast<const uchar *>(content.constData());
            // Takes the smaller of the declared count and the whole entries actually read, so the
            // loop stays inside content.
            const qsizetype entries =
                content.size() >= 2
                    ? std::min<qsizetype>(qFromBigEndian<quint16>(p), (content.size() - 2) / 6)
                    : 0;
            for (qsizetype i = 0; i < entries; ++i) {
                const quint16 type = qFromBigEndian<quint16>(p + 2 + 6 * i + 2);
                const quint16 association = qFromBigEndian<quint16>(p + 2 + 6 * i + 4);
                // Associations 0 and 0xFFFF name no particular colour and are not counted. The
                // first opacity channel for the whole image wins. Three colours associated with 1,
                // 2 and 3 plus a type 1 channel associated with 0 give colours 3 and opacity 1.
                if (type == 0 && association != 0 && association != 0xFFFF)
                    ++definition.colours;
                else if ((type == 1 || type == 2) && association == 0 && !definition.opacity)
                    definition.opacity = type;
            }
            return definition;
        }
        pos = box->end;
    }
    return definition;
}

// Walks the top-level boxes up to the contiguous codestream box.
BoxScan scanBoxes(QIODevice *device, qint64 start, qint64 end) {
    BoxScan scan;
    for (qint64 pos = start; pos < end;) {
        const auto box = readBoxHeader(device, pos, end);
        if (!box)
            break;
        if (box->type == boxType("jp2h")) {
            scan.paletteChannels = paletteChannelsIn(device, *box);
            scan.channels = channelDefinitionIn(device, *box);
        } else if (box->type == boxType("jp2c")) {
            scan.codestreamStart = box->contentStart;
            scan.codestreamEnd = box->end;
            // Boxes after the codestream are not visited, so a header box counts only when it
            // comes before it.
            break;
        }
        pos = box->end;
    }
    return scan;
}

// Decodes the SIZ segment, which must directly follow SOC, and returns nothing when a field breaks
// the rules the arithmetic below relies on.
std::optional<Jp2Header> parseSiz(QIODevice *device, qint64 codestreamStart, qint64 end) {
    constexpr int fixedBytes = 4 + 2 + 2 + 8 * 4 + 2; // SOC, SIZ, Lsiz, Rsiz, 8 sizes, Csiz
    if (!device->seek(codestreamStart))
        return std::nullopt;
    const QByteArray fixed = device->read(fixedBytes);
    if (fixed.size() != fixedBytes || !fixed.startsWith(codestreamSignature))
        return std::nullopt;
    const auto *p = reinterpret_cast<const uchar *>(fixed.constData());
    const quint32 segmentLength = qFromBigEndian<quint16>(p + 4);
    const quint32 x1 = qFromBigEndian<quint32>(p + 8);
    const quint32 y1 = qFromBigEndian<quint32>(p + 12);
    const quint32 x0 = qFromBigEndian<quint32>(p + 16);
    const quint32 y0 = qFromBigEndian<quint32>(p + 20);
    const quint32 tileWidth = qFromBigEndian<quint32>(p + 24);
    const quint32 tileHeight = qFromBigEndian<quint32>(p + 28);
    const quint32 tileX0 = qFromBigEndian<quint32>(p + 32);
    const quint32 tileY0 = qFromBigEndian<quint32>(p + 36);
    const quint32 components = qFromBigEndian<quint16>(p + 40);

    // The segment length counts itself but not the marker: 38 fixed bytes plus 3 per component, so
    // 47 for three components. Being 16 bits, it also bounds the per-component read.
    if (components == 0 || segmentLength != 38 + 3 * components)
        return std::nullopt;
    // The first tile must overlap the image area. This also keeps x1 - tileX0 and y1 - tileY0 from
    // wrapping below; the tile ends are added in 64 bits for the same reason.
    if (x1 <= x0 || y1 <= y0 || tileWidth == 0 || tileHeight == 0 || tileX0 > x0 || tileY0 > y0 ||
        quint64(tileX0) + tileWidth <= x0 || quint64(tileY0) + tileHeight <= y0)
        return std::nullopt;
    // QSize holds ints, so larger extents cannot be represented.
    if (x1 - x0 > quint32(std::numeric_limits<int>::max()) ||
        y1 - y0 > quint32(std::numeric_limits<int>::max()))
        return std::nullopt;

    const QByteArray perComponent = device->read(3 * components);
    if (perComponent.size() != qsizetype(3 * components))
        return std::nullopt;

    Jp2Header header;
    header.size = QSize(int(x1 - x0), int(y1 - y0));
    header.componentCount = components;
    // Tiles are counted from the tile grid's origin, not the image's: x1 = 1000 and y1 = 600 with
    // 256 by 256 tiles from 0 give 4 * 3 = 12.
    header.tileCount = ceilDiv(x1 - tileX0, tileWidth) * ceilDiv(y1 - tileY0, tileHeight);
    for (quint32 i = 0; i < components; ++i) {
        const quint32 dx = uchar(perComponent[3 * i + 1]);
        const quint32 dy = uchar(perComponent[3 * i + 2]);
        // A zero subsampling step would divide by zero in ceilDiv.
        if (dx == 0 || dy == 0)
            return std::nullopt;
        // Counts the multiples of dx from x0 up to but not including x1: x0 = 1, x1 = 6 and dx = 2
        // give 3 - 1 = 2, for columns 2 and 4.
        const quint64 width = ceilDiv(x1, dx) - ceilDiv(x0, dx);
        const quint64 height = ceilDiv(y1, dy) - ceilDiv(y0, dy);
        // Saturates rather than wraps: a hostile total must still fail the allocation limit.
        if (__builtin_add_overflow(header.sampleCount, width * height, &header.sampleCount))
            header.sampleCount = std::numeric_limits<quint64>::max();
    }
    // The 4 covers the SOC and SIZ markers, which segmentLength leaves out. The result is negative
    // when the enclosing box ends before the segment does.
    header.codestreamBytesAfterSiz = end - (codestreamStart + 4 + segmentLength);
    return header;
}

} // namespace

bool hasJp2Signature(QIODevice *device) {
    if (!device)
        return false;
    const QByteArray head = device->peek(boxSignature.size());
    return head.startsWith(boxSignature) || head.startsWith(codestreamSignature);
}

std::optional<Jp2Header> readJp2Header(QIODevice *device) {
    if (!device || !device->isReadable() || device->isSequential())
        return std::nullopt;
    // Must be created before the first seek, since it saves the position it later returns to.
    const PositionRestorer restorer(device);
    const qint64 start = device->pos();
    const qint64 end = device->size();
    const QByteArray head = device->peek(boxSignature.size());

    std::optional<Jp2Header> header;
    if (head.startsWith(codestreamSignature)) {
        header = parseSiz(device, start, end);
    } else if (head.startsWith(boxSignature)) {
        const BoxScan scan = scanBoxes(device, start, end);
        if (scan.codestreamStart >= 0)
            header = parseSiz(device, scan.codestreamStart, scan.codestreamEnd);
        if (header) {
            header->isBoxFile = true;
            header->paletteChannels = scan.paletteChannels;
            header->channels = scan.channels;
        }
    }
    return header;
}

// The sign check must precede the cast, which would turn a negative count into a huge one. With
// 1399 bytes left, 1399 / 14 = 99 tiles fit, so 100 are refused.
bool hasRoomForTiles(const Jp2Header &header) {
    // Tile indices are 16-bit, and every tile needs a tile-part of its own.
    return header.tileCount <= maximumTileCount && header.codestreamBytesAfterSiz >= 0 &&
           header.tileCount <= quint64(header.codestreamBytesAfterSiz) / minimumTilePartBytes;
}
