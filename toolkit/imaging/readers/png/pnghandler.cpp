#include "pnghandler.h"

#include "pngimagedata.h"
#include "pngrows.h"
#include "usablecores.h"

#include <QColorSpace>
#include <QIODevice>

namespace {
// Below this many pixels a thread of our own costs more than it saves.
constexpr qint64 LeastPixelsForThreads = 1 << 18;
} // namespace

bool PngHandler::canRead() const {
    if (!canRead(device()))
        return false;
    setFormat("png");
    return true;
}

bool PngHandler::canRead(QIODevice *device) {
    return device && device->peek(8) == QByteArrayLiteral("\x89PNG\r\n\x1a\n");
}

int PngHandler::threads() const {
    if (threads_ > 0)
        return threads_;
    return qint64(layout_->width) * layout_->height < LeastPixelsForThreads ? 1 : usableCores();
}

bool PngHandler::plan(DecodePlan &plan) {
    QIODevice *d = device();
    if (!canRead(d))
        return fail(DecodeFailure::notThisFormat(QStringLiteral("PNG")));
    if (d->isSequential())
        return fail(DecodeFailure::unsupported(QStringLiteral("a PNG stream that cannot seek")));
    start_ = d->pos();
    DecodeFailure why;
    layout_ = readPngLayout(*d, &why);
    if (!layout_)
        return fail(why);
    // The picture; the compressed data (at most the file) and the inflated rows beside it.
    plan.size = layout_->size();
    plan.format = pngPictureFormat(*layout_);
    plan.workingBytes = layout_->filteredBytes();
    plan.fileBytes = d->size() - start_;
    return true;
}

bool PngHandler::decode(QImage &target) {
    QIODevice *d = device();
    if (!layout_ || !d)
        return fail(DecodeFailure::damaged(-1, QStringLiteral("no plan to decode by")));
    DecodeFailure why;
    const PngBuffer rows = readPngImageData(*d, start_, *layout_, &why);
    if (!rows)
        return fail(why);
    const qint64 badRow = firstBadFilterRow(*layout_, rows.get());
    if (badRow >= 0)
        return fail(DecodeFailure::damaged(
            -1, QStringLiteral("row %1 has an unknown filter type").arg(badRow)));
    const QImage::Format format = pngPictureFormat(*layout_);
    if (target.size() != layout_->size() || target.format() != format)
        target = QImage(layout_->size(), format);
    if (target.isNull())
        return fail(DecodeFailure::noMemory(QStringLiteral("the picture")));
    unfilterIntoPicture(*layout_, rows.get(), target, threads());
    if (layout_->srgbChunk)
        target.setColorSpace(QColorSpace::SRgb);
    return true;
}

bool PngHandler::read(QImage *image) {
    if (!image)
        return false;
    return readPlanned(*this, *image, [image](const DecodePlan &plan) {
        if (image->size() != plan.size || image->format() != plan.format)
            return QImage();
        return std::exchange(*image, QImage());
    });
}
