/*
 * Decodes a TIFF through libtiff by up to two routes, with paths_ saying which are allowed. plan()
 * opens the handle on a source wrapped round the device, reads the layout and counts the memory
 * for whichever routes may run. The source, handle and layout stay in the object for decode(),
 * which relies on them and so has to follow plan(). It tries the RGBA route first and the sample
 * route if that gives no picture, then attaches the colour profile. The two factories at the end
 * offer each route as a reader of its own.
 */
#include "tifffallbackhandler.h"

#include "decodebudget.h"
#include "readerdescriptor.h"
#include "tifflibrarybuffers.h"
#include "tifflimits.h"
#include "tiffmessages.h"
#include "tiffrgbadecoder.h"
#include "tiffsampledecoder.h"

#include <QColorSpace>
#include <QIODevice>
#include <QImage>

namespace {

// QColorSpace here takes RGB profiles only, and complains on stderr about anything else, so
// look at the header first: size, 'acsp' signature, 'RGB ' data.
QColorSpace embeddedColourSpace(TIFF *tiff) {
    quint32 size = 0;
    const void *data = nullptr;
    // The 132-byte floor also keeps the fixed offsets below in range: the furthest byte looked at
    // is 39, the end of the signature.
    if (!TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &data) || !data || size < 132)
        return {};
    const QByteArray profile(static_cast<const char *>(data), qsizetype(size));
    const auto bigEndian32 = [&profile](int at) {
        return quint32(uchar(profile[at])) << 24 | quint32(uchar(profile[at + 1])) << 16 |
               quint32(uchar(profile[at + 2])) << 8 | quint32(uchar(profile[at + 3]));
    };
    if (bigEndian32(0) != size || profile.mid(36, 4) != "acsp" || profile.mid(16, 4) != "RGB ")
        return {};
    return QColorSpace::fromIccProfile(profile);
}

// Used by plan() to count the sample reader's extra copy; LEFTTOP is counted as needing none, like
// TOPLEFT.
bool flipped(const TiffLayout &layout) {
    return layout.orientation != ORIENTATION_TOPLEFT && layout.orientation != ORIENTATION_LEFTTOP;
}

} // namespace

TiffFallbackHandler::TiffFallbackHandler(Paths paths) : paths_(paths) {}
TiffFallbackHandler::~TiffFallbackHandler() = default;

bool TiffFallbackHandler::canRead() const {
    if (!canRead(device()))
        return false;
    setFormat("tiff");
    return true;
}

bool TiffFallbackHandler::canRead(QIODevice *device) {
    if (!device || !device->isReadable())
        return false;
    const QByteArray head = device->peek(4);
    // Classic TIFF in both byte orders, then BigTIFF in both. The explicit length of 4 is needed
    // because each pattern holds a zero byte, where a plain C string would end.
    return head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4) ||
           head == QByteArray("II+\0", 4) || head == QByteArray("MM\0+", 4);
}

bool TiffFallbackHandler::plan(DecodePlan &plan) {
    if (!canRead(device()))
        return fail(DecodeFailure::notThisFormat(QStringLiteral("TIFF")));
    // The handle reads through this source, so it is a member that lasts into decode(); declared
    // before tiff_, it is also destroyed after it.
    source_ = std::make_unique<DeviceTiffSource>(device());
    if (!source_->isUsable())
        return fail(DecodeFailure::unsupported(QStringLiteral("a TIFF stream that cannot seek")));
    const qint64 fileSize = source_->size();
    if (!tiff_.open(*source_, tiffBufferBudget(fileSize)))
        return fail(DecodeFailure::library(QStringLiteral("libtiff"), tiff_.lastError()));
    layout_ = readTiffLayout(tiff_.get());
    if (!layout_)
        return fail(DecodeFailure::damaged(-1, QStringLiteral("no usable size or layout")));
    // This also refuses sizes a QImage cannot address, which the casts to int below depend on.
    if (const std::optional<DecodeFailure> why = tiffImplausibility(*layout_, fileSize))
        return fail(*why);
    const bool rgba = paths_ != Paths::SamplesOnly && canDecodeTiffRgba(tiff_.get(), *layout_);
    const bool samples = paths_ != Paths::RgbaOnly && canDecodeTiffSamples(*layout_);
    if (!rgba && !samples)
        return fail(DecodeFailure::unsupported(
            paths_ == Paths::RgbaOnly ? QStringLiteral("a layout libtiff's RGBA reader refuses")
                                      : QStringLiteral("a layout neither of libtiff's paths "
                                                       "reads")));
    using namespace DecodeBudget;
    plan.size = QSize(int(layout_->width), int(layout_->height));
    plan.format = tiffPictureFormat(*layout_);
    // Beside libtiff's buffers: the RGBA reader's four-byte raster under a grey picture, and
    // the sample reader's flipped copy of a picture stored in another orientation.
    qint64 working = tiffLibraryWorkingBytes(*layout_, fileSize);
    // A 1000 x 1000 grey picture takes 1,000,000 bytes itself, and the raster adds 4,000,000 to
    // the working bytes.
    if (rgba && plan.format == QImage::Format_Grayscale8)
        working = saturatingAdd(working, pictureBytes(plan.size, QImage::Format_RGB32));
    if (samples && flipped(*layout_))
        working = saturatingAdd(working, plan.pictureBytes());
    plan.workingBytes = working;
    return true;
}

bool TiffFallbackHandler::decode(QImage &target) {
    if (!layout_)
        return fail(DecodeFailure::damaged(-1, QStringLiteral("no plan to decode by")));
    TIFF *tiff = tiff_.get();
    std::optional<QImage> decoded;
    QString why;
    // No image and a null image both count as failure. The error text is only kept for now: it is
    // dropped if the sample route then succeeds.
    if (paths_ != Paths::SamplesOnly && canDecodeTiffRgba(tiff, *layout_)) {
        decoded = decodeTiffRgba(tiff, *layout_);
        if (!decoded || decoded->isNull())
            why = tiff_.lastError();
    }
    // libtiff's RGBA reader gives up on files that the sample reader still reads, such as raw
    // tiles whose byte count is not exactly the tile's size: the file is undecodable only when
    // both have failed.
    if ((!decoded || decoded->isNull()) && paths_ != Paths::RgbaOnly &&
        canDecodeTiffSamples(*layout_)) {
        decoded = decodeTiffSamples(tiff, *layout_, tiffBufferBudget(source_->size()));
        if (!decoded || decoded->isNull())
            why = tiff_.lastError();
    }
    if (!decoded || decoded->isNull())
        return fail(why.isEmpty()
                        ? DecodeFailure::damaged(-1, QStringLiteral("its pixels cannot be read"))
                        : DecodeFailure::library(QStringLiteral("libtiff"), why));

    // The helper returns RGB profiles only, and those do not describe a one-channel picture.
    if (decoded->format() != QImage::Format_Grayscale8) {
        const QColorSpace colourSpace = embeddedColourSpace(tiff);
        if (colourSpace.isValid())
            decoded->setColorSpace(colourSpace);
    }
    target = std::move(*decoded);
    return true;
}

ReaderDescriptor tiffRgbaReader() {
    ReaderDescriptor reader = describeHandler<TiffFallbackHandler>(
        QStringLiteral("libtiff's RGBA reader"), {QStringLiteral(".tif")},
        TiffFallbackHandler::Paths::RgbaOnly);
    reader.workingBytesBeneathQt = [](QIODevice *device) {
        return TiffFallbackHandler::canRead(device) ? tiffLibraryBufferBytes(device) : 0;
    };
    // Errors are kept per thread and forgotten once taken, so this has to be asked on the thread
    // Qt's reader ran on, after routeLibtiffMessages() has set the global handlers.
    reader.messageBeneathQt = takeLibtiffError;
    reader.routeMessages = routeLibtiffMessages;
    return reader;
}

ReaderDescriptor tiffSampleReader() {
    // With SamplesOnly the RGBA route is never tried, so a layout the sample reader cannot take
    // already fails in plan().
    return describeHandler<TiffFallbackHandler>(QStringLiteral("our TIFF sample reader"),
                                                {QStringLiteral(".tif")},
                                                TiffFallbackHandler::Paths::SamplesOnly);
}
