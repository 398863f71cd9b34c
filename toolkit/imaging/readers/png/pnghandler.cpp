#include "pnghandler.h"

#include "decodebudget.h"
#include "libpngerrors.h"
#include "pnggamma.h"
#include "pngimagedata.h"
#include "pngrows.h"
#include "readerdescriptor.h"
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
    // The picture, and the inflated rows beside it; the file is read in pieces as it is
    // inflated, or held whole for libdeflate.
    plan.size = layout_->size();
    plan.format = pngPictureFormat(*layout_);
    inflater_ = chosenInflater_.value_or(pngInflaterFor(*layout_, d->size() - start_));
    plan.workingBytes = DecodeBudget::saturatingAdd(layout_->filteredBytes(), PngReadingBytes);
    if (inflater_ == PngInflater::LibdeflateWhole)
        plan.fileBytes = d->size() - start_;
    // Never less than Qt's reader's plan for the file, which the registry would take next: a
    // file the budget keeps from Qt's reader is kept from ours as well.
    DecodePlan qts;
    qts.size = plan.size;
    qts.format = qtPngFormat(*layout_);
    if (qts.peakBytes() > plan.peakBytes() && plan.peakBytes() >= 0)
        plan.workingBytes += qts.peakBytes() - plan.peakBytes();
    return true;
}

bool PngHandler::decode(QImage &target) {
    QIODevice *d = device();
    if (!layout_ || !d)
        return fail(DecodeFailure::damaged(-1, QStringLiteral("no plan to decode by")));
    const PngBuffer rows = allocatePngBuffer(layout_->filteredBytes());
    const QImage::Format format = pngPictureFormat(*layout_);
    if (target.size() != layout_->size() || target.format() != format)
        target = QImage(layout_->size(), format);
    if (!rows || target.isNull())
        return fail(DecodeFailure::noMemory(QStringLiteral("the picture or its rows")));
    DecodeFailure why;
    const PngRowSource source = [&](uchar *filtered, const std::function<void(qint64)> &written) {
        return inflatePngImageData(*d, start_, *layout_, inflater_, filtered, written, &why);
    };
    if (!decodePngRows(*layout_, source, inflater_ == PngInflater::IsalInPieces, rows.get(), target,
                       threads()))
        return fail(why.isNone() ? DecodeFailure::damaged(
                                       -1, QStringLiteral("a row has an unknown filter type"))
                                 : why);
    if (layout_->srgbChunk)
        target.setColorSpace(QColorSpace::SRgb);
    return true;
}

ReaderDescriptor pngReader() {
    ReaderDescriptor reader =
        describeHandler<PngHandler>(QStringLiteral("our PNG reader"), {QStringLiteral(".png")});
    reader.srgbBeneathQt = pngGammaMeansSrgb;
    reader.routeMessages = routeLibpngErrors;
    return reader;
}
