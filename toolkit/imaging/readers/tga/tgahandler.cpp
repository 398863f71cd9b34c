/*
 * Decodes a TGA file in two steps that share the device's position. plan() parses the header,
 * settles the alpha question, loads the colour map and leaves the device at the first pixel byte,
 * with header_ and rows_ filled for decode(). decode() then pulls stored lines through a
 * TgaScanLineReader, lets rows_ convert each one, and hands the picture over only after the last
 * row, so a failed read leaves target as it was.
 */
#include "tgahandler.h"

#include "readerdescriptor.h"
#include "tgaextension.h"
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
    // Each packet takes a count byte and at least one pixel, and a part-filled one still counts:
    // 300 pixels of 3 bytes need 3 packets of 4 bytes, 12 in all.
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

bool TgaHandler::plan(DecodePlan &plan) {
    QIODevice *d = device();
    if (!d)
        return fail(DecodeFailure::notThisFormat(QStringLiteral("TGA")));
    // The image may begin partway into the device, so failure offsets are counted from here.
    const qint64 fileStart = d->pos();
    header_ = TgaHeader::parse(d->read(TgaHeader::Size));
    if (!header_)
        return fail(DecodeFailure::notThisFormat(QStringLiteral("TGA")));
    const TgaAlphaUse alphaUse = readTgaAlphaUse(d, fileStart);

    const qint64 mapStart = TgaHeader::Size + header_->idLength;
    if (!skipBytes(d, header_->idLength))
        return fail(DecodeFailure::damaged(d->pos() - fileStart,
                                           QStringLiteral("the image id ends early")));
    const qint64 mapBytes = header_->colorMapBytes();
    QByteArray colorMap;
    // A true-colour or grey file may carry a map too; it is stepped over, since the pixels come
    // after it.
    if (header_->isColorMapped()) {
        colorMap = d->read(mapBytes);
        if (colorMap.size() != mapBytes)
            return fail(DecodeFailure::damaged(mapStart + colorMap.size(),
                                               QStringLiteral("the colour map ends early")));
    } else if (!skipBytes(d, mapBytes)) {
        return fail(DecodeFailure::damaged(mapStart, QStringLiteral("the colour map ends early")));
    }
    // Turns away impossible sizes before a picture is allocated. A sequential device cannot tell
    // its size, so there the shortage shows only in decode().
    if (!d->isSequential() && d->size() - d->pos() < leastPixelDataBytes(*header_))
        return fail(DecodeFailure::damaged(
            d->size() - fileStart,
            QStringLiteral("%1 x %2 pixels declared, more than the file's data could hold")
                .arg(header_->width)
                .arg(header_->height)));
    rows_.emplace(*header_, alphaUse, colorMap);
    // The picture, then its display copy; the row buffer is a single line.
    plan.size = QSize(header_->width, header_->height);
    plan.format = rows_->format();
    plan.workingBytes = qint64(header_->width) * header_->pixelBytes();
    return true;
}

bool TgaHandler::decode(QImage &target) {
    QIODevice *d = device();
    if (!header_ || !rows_)
        return fail(DecodeFailure::damaged(-1, QStringLiteral("no plan to decode by")));
    QImage decoded(header_->width, header_->height, rows_->format());
    if (decoded.isNull())
        return fail(DecodeFailure::noMemory(QStringLiteral("the picture")));

    TgaScanLineReader lines(d, header_->pixelBytes(), header_->isRunLength());
    QByteArray stored(qsizetype(header_->width) * header_->pixelBytes(), Qt::Uninitialized);
    auto *storedLine = reinterpret_cast<uchar *>(stored.data());
    for (int row = 0; row < header_->height; ++row) {
        // The line reader reads ahead in chunks, so the device's position says little about the
        // failing row; the end of the data is reported instead.
        if (!lines.readLine(storedLine, header_->width))
            return fail(DecodeFailure::damaged(d->isSequential() ? -1 : d->size(),
                                               QStringLiteral("the pixel data ends in row %1 of %2")
                                                   .arg(row)
                                                   .arg(header_->height)));
        const int y = header_->isTopDown() ? row : header_->height - 1 - row;
        rows_->decode(storedLine, decoded.scanLine(y), header_->width);
    }
    target = std::move(decoded);
    return true;
}

ReaderDescriptor tgaReader() {
    return describeHandler<TgaHandler>(QStringLiteral("our TGA reader"), {QStringLiteral(".tga")});
}
