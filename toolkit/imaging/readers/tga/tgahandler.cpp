#include "tgahandler.h"

#include "decodebudget.h"
#include "tgaextension.h"
#include "tgaheader.h"
#include "tgarowdecoder.h"
#include "tgascanlinereader.h"

#include <QIODevice>
#include <QImage>

namespace {

bool skipBytes(QIODevice *device, qint64 count) {
    return count == 0 || device->skip(count) == count;
}

// The least data the pixels can take: run-length packets hold at most 128 pixels each.
qint64 leastPixelDataBytes(const TgaHeader &h) {
    const qint64 pixels = qint64(h.width) * h.height;
    if (h.isRunLength())
        return (pixels + 127) / 128 * (1 + h.pixelBytes());
    return pixels * h.pixelBytes();
}

} // namespace

bool TgaHandler::canRead() const {
    if (!canRead(device()))
        return false;
    setFormat("tga");
    return true;
}

bool TgaHandler::canRead(QIODevice *device) {
    if (!device)
        return false;
    return TgaHeader::parse(device->peek(TgaHeader::Size)).has_value();
}

bool TgaHandler::read(QImage *image) {
    QIODevice *d = device();
    if (!d || !image)
        return false;

    const qint64 fileStart = d->pos();
    const auto header = TgaHeader::parse(d->read(TgaHeader::Size));
    if (!header)
        return false;
    const TgaAlphaUse alphaUse = readTgaAlphaUse(d, fileStart);

    if (!skipBytes(d, header->idLength))
        return false;
    const qint64 mapBytes = header->colorMapBytes();
    QByteArray colorMap;
    if (header->isColorMapped()) {
        colorMap = d->read(mapBytes);
        if (colorMap.size() != mapBytes)
            return false;
    } else if (!skipBytes(d, mapBytes)) {
        return false;
    }

    // The picture, then its display copy; the row buffer is a single line.
    const TgaRowDecoder rowDecoder(*header, alphaUse, colorMap);
    if (!DecodeBudget::allowsPicture(QSize(header->width, header->height), rowDecoder.format()))
        return false;
    if (!d->isSequential() && d->size() - d->pos() < leastPixelDataBytes(*header))
        return false;

    QImage decoded(header->width, header->height, rowDecoder.format());
    if (decoded.isNull())
        return false;

    TgaScanLineReader lines(d, header->pixelBytes(), header->isRunLength());
    QByteArray stored(qsizetype(header->width) * header->pixelBytes(), Qt::Uninitialized);
    auto *storedLine = reinterpret_cast<uchar *>(stored.data());
    for (int row = 0; row < header->height; ++row) {
        if (!lines.readLine(storedLine, header->width))
            return false;
        const int y = header->isTopDown() ? row : header->height - 1 - row;
        rowDecoder.decode(storedLine, decoded.scanLine(y), header->width);
    }

    *image = decoded;
    return true;
}
