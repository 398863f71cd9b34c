#include "icnsplan.h"

#include "decodebudget.h"
#include "decodeplan.h"
#include "readerdescriptor.h"

#include <QByteArray>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <optional>

namespace {
constexpr qint64 BlockHeaderBytes = 8;
// Qt's reader takes no uncompressed element wider than this.
constexpr int LargestRawSide = 4096;
// More blocks than an icon file has: a file of tiny blocks is not read to its end.
constexpr int MostBlocks = 65536;

struct Element {
    quint32 type = 0;
    qint64 offset = 0; // of the element's data
    qint64 length = 0;
};

quint32 bigEndian32(const QByteArray &bytes, qsizetype at) {
    return at + 4 <= bytes.size() ? qFromBigEndian<quint32>(bytes.constData() + at) : 0;
}

constexpr quint32 typeOf(const char (&name)[5]) {
    return quint32(quint8(name[0])) << 24 | quint32(quint8(name[1])) << 16 |
           quint32(quint8(name[2])) << 8 | quint32(quint8(name[3]));
}

// The uncompressed elements of Apple's format, each of one size.
std::optional<QSize> fixedSizeOf(quint32 type) {
    struct Fixed {
        quint32 type;
        int width, height;
    };
    static constexpr Fixed table[] = {
        {typeOf("icm#"), 16, 12}, {typeOf("icm4"), 16, 12},   {typeOf("icm8"), 16, 12},
        {typeOf("ics#"), 16, 16}, {typeOf("ics4"), 16, 16},   {typeOf("ics8"), 16, 16},
        {typeOf("is32"), 16, 16}, {typeOf("s8mk"), 16, 16},   {typeOf("ICON"), 32, 32},
        {typeOf("ICN#"), 32, 32}, {typeOf("icl4"), 32, 32},   {typeOf("icl8"), 32, 32},
        {typeOf("il32"), 32, 32}, {typeOf("l8mk"), 32, 32},   {typeOf("ich#"), 48, 48},
        {typeOf("ich4"), 48, 48}, {typeOf("ich8"), 48, 48},   {typeOf("ih32"), 48, 48},
        {typeOf("h8mk"), 48, 48}, {typeOf("it32"), 128, 128}, {typeOf("t8mk"), 128, 128},
    };
    for (const Fixed &fixed : table)
        if (fixed.type == type)
            return QSize(fixed.width, fixed.height);
    return std::nullopt;
}

// Another uncompressed element: Qt's reader takes the side from the data's length at the depth
// its name gives ("abc8": 8 bits, none: 1), at most LargestRawSide. The square the data could
// fill at that depth bounds it.
QSize rawSizeBound(const Element &element) {
    int depth = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char(element.type >> shift);
        if (c >= '0' && c <= '9')
            depth = depth * 10 + (c - '0');
    }
    depth = std::clamp(depth, 1, 32);
    const double side = std::ceil(std::sqrt(double(element.length) * 8 / depth));
    const int bounded = int(std::min<double>(side, LargestRawSide));
    return QSize(bounded, bounded);
}

// The plan for one element; nothing when its size cannot be told.
std::optional<DecodePlan> planOf(QIODevice &device, const Element &element) {
    if (!device.seek(element.offset))
        return std::nullopt;
    const QByteArray head = device.read(4096);
    DecodePlan plan;
    plan.fileBytes = std::clamp<qint64>(device.size() - element.offset, 0, element.length);
    plan.format = QImage::Format_ARGB32;
    if (head.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR"))) {
        if (head.size() < 26)
            return std::nullopt;
        plan.size = QSize(int(std::min<quint32>(bigEndian32(head, 16), INT_MAX)),
                          int(std::min<quint32>(bigEndian32(head, 20), INT_MAX)));
        // Qt's PNG reader keeps 16 bits a sample.
        if (head.at(24) == 16)
            plan.format = QImage::Format_RGBA64;
    } else if (head.startsWith(QByteArrayLiteral("\0\0\0\x0cjP  \r\n\x87\n"))) {
        // The image header box inside the header superbox: height, width, components.
        const qsizetype header = head.indexOf("ihdr");
        const qsizetype superbox = head.indexOf("jp2h");
        if (header < 0 || superbox < 0 || header < superbox || header + 14 > head.size())
            return std::nullopt;
        plan.size = QSize(int(std::min<quint32>(bigEndian32(head, header + 8), INT_MAX)),
                          int(std::min<quint32>(bigEndian32(head, header + 4), INT_MAX)));
        const qint64 components = qFromBigEndian<quint16>(head.constData() + header + 12);
        // OpenJPEG holds every component as int32 samples beside the picture.
        plan.workingBytes = DecodeBudget::saturatingMultiply(
            DecodeBudget::saturatingMultiply(qint64(plan.size.width()) * plan.size.height(),
                                             components),
            4);
    } else {
        plan.size = fixedSizeOf(element.type).value_or(rawSizeBound(element));
    }
    if (!plan.size.isValid() || plan.size.isEmpty())
        return std::nullopt;
    return plan;
}

// The elements as Qt's reader may find them: block by block, inside the variant containers,
// and as the table of contents lists them (which may disagree with the blocks: both count).
std::optional<QList<Element>> elementsOf(QIODevice &device) {
    if (!device.seek(0))
        return std::nullopt;
    const QByteArray fileHeader = device.read(BlockHeaderBytes);
    if (!fileHeader.startsWith("icns"))
        return std::nullopt;
    const qint64 end = std::min<qint64>(device.size(), bigEndian32(fileHeader, 4));
    QList<Element> elements;
    int blocks = 0;
    const auto walk = [&](qint64 from, qint64 to, bool nested, const auto &self) -> bool {
        for (qint64 at = from; at + BlockHeaderBytes <= to; ++blocks) {
            if (blocks > MostBlocks || !device.seek(at))
                return false;
            const QByteArray header = device.read(BlockHeaderBytes);
            const quint32 type = bigEndian32(header, 0);
            const qint64 length = bigEndian32(header, 4);
            // Qt's reader gives up on a bad block, and stops a container's scan at one.
            if (header.size() < BlockHeaderBytes || type == 0 || length < BlockHeaderBytes ||
                at + length > to)
                return nested;
            const qint64 data = at + BlockHeaderBytes;
            const qint64 dataLength = length - BlockHeaderBytes;
            if (type == typeOf("TOC ") && !nested) {
                // Each entry a block header; the elements it lists follow the table in turn.
                const QByteArray table = device.read(std::min<qint64>(dataLength, 1 << 20));
                qint64 listed = data + dataLength + BlockHeaderBytes;
                for (qsizetype entry = 0; entry + BlockHeaderBytes <= table.size();
                     entry += BlockHeaderBytes) {
                    const quint32 entryLength = bigEndian32(table, entry + 4);
                    elements.append({bigEndian32(table, entry), listed,
                                     qint64(quint32(entryLength - BlockHeaderBytes))});
                    listed += entryLength;
                }
            } else if (!nested && (type == typeOf("tile") || type == typeOf("over") ||
                                   type == typeOf("open") || type == typeOf("drop") ||
                                   type == typeOf("odrp"))) {
                if (!self(data, data + dataLength, true, self))
                    return false;
            } else if (type != typeOf("icnV") && type != typeOf("clut") && type != typeOf("icns")) {
                elements.append({type, data, dataLength});
            }
            at += length;
        }
        return true;
    };
    if (!walk(BlockHeaderBytes, end, false, walk) || elements.isEmpty())
        return std::nullopt;
    return elements;
}
} // namespace

bool planIcns(QIODevice &device, DecodePlan &plan) {
    const qint64 position = device.pos();
    std::optional<DecodePlan> largest;
    // An impossible plan (-1) outweighs every other.
    const auto weight = [](const DecodePlan &p) {
        const qint64 peak = p.peakBytes();
        return peak < 0 ? std::numeric_limits<qint64>::max() : peak;
    };
    bool told = false;
    if (const std::optional<QList<Element>> elements = elementsOf(device)) {
        told = true;
        for (const Element &element : *elements) {
            const std::optional<DecodePlan> one = planOf(device, element);
            if (!one) {
                told = false;
                break;
            }
            if (!largest || weight(*one) > weight(*largest))
                largest = one;
        }
    }
    device.seek(position);
    if (!told || !largest)
        return false;
    plan.size = largest->size;
    plan.format = largest->format;
    plan.workingBytes = DecodeBudget::saturatingAdd(plan.workingBytes, largest->workingBytes);
    plan.fileBytes = DecodeBudget::saturatingAdd(plan.fileBytes, largest->fileBytes);
    return true;
}

ReaderDescriptor icnsSizes() {
    ReaderDescriptor sizes;
    sizes.name = QStringLiteral("the sizes of ICNS elements");
    sizes.sizeBeneathQt = planIcns;
    return sizes;
}
