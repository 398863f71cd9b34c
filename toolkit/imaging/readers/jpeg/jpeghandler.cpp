/*
 * Recognises a JPEG by its first three bytes, answers options and the decode plan from one header
 * read, and decodes from the whole file held in memory. The parsed header, its error and the
 * device position it was read at are kept by header(), through which plan(), option() and decode()
 * all go, so they work from the same result. Decoding first seeks back to that position, since the
 * device may have moved meanwhile.
 */
#include "jpeghandler.h"

#include "decodebudget.h"
#include "readerdescriptor.h"

#include <QIODevice>
#include <QVariant>

namespace {
size_t readDevice(void *context, unsigned char *buffer, size_t capacity) {
    const qint64 got =
        static_cast<QIODevice *>(context)->read(reinterpret_cast<char *>(buffer), qint64(capacity));
    // A failed read gives a negative count, which would turn into a huge size_t; it is reported as
    // 0 bytes instead.
    return got > 0 ? size_t(got) : 0;
}

// The header of the file at the device's position; the position is kept.
std::optional<JpegDecoder> headerOf(QIODevice *device, JpegError *error) {
    const qint64 start = device->pos();
    const JpegInput input{nullptr, 0, readDevice, device};
    std::optional<JpegDecoder> jpeg = JpegDecoder::open(input, error);
    device->seek(start);
    return jpeg;
}

QString colourModel(const JpegFacts &facts) {
    return QStringLiteral("a JPEG of %1 components in libjpeg colour space %2 (no Adobe marker "
                          "for four components)")
        .arg(facts.components)
        .arg(facts.colourSpace);
}
} // namespace

bool JpegHandler::canRead() const {
    if (!canRead(device()))
        return false;
    setFormat("jpeg");
    return true;
}

bool JpegHandler::canRead(QIODevice *device) {
    // Peeking leaves the position alone, so this also works on a device that cannot seek.
    return device && device->peek(3) == QByteArrayLiteral("\xFF\xD8\xFF");
}

qint64 JpegHandler::libjpegWorkingBytes(QIODevice *device) {
    if (!device || device->isSequential())
        return 0;
    const qint64 start = device->pos();
    qint64 bytes = 0;
    if (device->seek(0) && canRead(device)) {
        JpegError error;
        if (const std::optional<JpegDecoder> jpeg = headerOf(device, &error))
            bytes = jpeg->workingBytes(1);
    }
    device->seek(start);
    return bytes;
}

const JpegDecoder *JpegHandler::header() const {
    if (!opened_) {
        // Set before the attempt, so that a failure is remembered too: later calls return null
        // without touching the device, and headerError_ keeps the reason.
        opened_ = true;
        QIODevice *d = device();
        if (d && !d->isSequential() && canRead(d)) {
            start_ = d->pos();
            header_ = headerOf(d, &headerError_);
        }
    }
    return header_ ? &*header_ : nullptr;
}

bool JpegHandler::plan(DecodePlan &plan) {
    QIODevice *d = device();
    if (!canRead(d))
        return fail(DecodeFailure::notThisFormat(QStringLiteral("JPEG")));
    // header() gives null for such a device without filling headerError_, so it must be refused
    // here, before null is taken for damage.
    if (d->isSequential())
        return fail(DecodeFailure::unsupported(QStringLiteral("a JPEG stream that cannot seek")));
    const JpegDecoder *jpeg = header();
    if (!jpeg)
        return fail(
            DecodeFailure::damaged(headerError_.byte, QString::fromLatin1(headerError_.message)));
    if (!jpeg->supported())
        return fail(DecodeFailure::unsupported(colourModel(jpeg->facts())));
    plan.size = jpeg->size();
    plan.format = QImage::Format_RGB32;
    plan.workingBytes = jpeg->workingBytes(decoders_);
    // Counted from where the header began, as decode() reads from there to the device's end.
    plan.fileBytes = d->size() - start_;
    return true;
}

bool JpegHandler::decode(QImage &target) {
    const JpegDecoder *jpeg = header();
    QIODevice *d = device();
    if (!jpeg || !d->seek(start_))
        return fail(DecodeFailure::damaged(-1, QStringLiteral("the file cannot be read again")));
    const QByteArray file = d->readAll();
    // What the picture and the file leave of the budget, for libjpeg's own allocations.
    const qint64 limit = DecodeBudget::LimitBytes();
    // Kept at 1 or more because decode() takes 0 for no limit. With a limit of 50 MB, a picture of
    // 48 MB and a file of 5 MB, the difference is -3 MB and 1 is passed.
    const qint64 left =
        limit > 0 ? std::max<qint64>(
                        1, limit - DecodeBudget::pictureBytes(jpeg->size(), QImage::Format_RGB32) -
                               file.size())
                  : 0;
    JpegError error;
    if (!jpeg->decode(file, target, decoders_, left, &error))
        return fail(DecodeFailure::damaged(error.byte, QString::fromLatin1(error.message)));
    return true;
}

bool JpegHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat;
}

QVariant JpegHandler::option(ImageOption option) const {
    const JpegDecoder *jpeg = header();
    // A colour model that plan() refuses gets no size or format here either.
    if (!jpeg || !jpeg->supported())
        return QVariant();
    if (option == Size)
        return jpeg->size();
    if (option == ImageFormat)
        return QImage::Format_RGB32;
    return QVariant();
}

ReaderDescriptor jpegReader() {
    ReaderDescriptor reader = describeHandler<JpegHandler>(
        QStringLiteral("our JPEG reader"), {QStringLiteral(".jpg"), QStringLiteral(".jpeg")});
    reader.workingBytesBeneathQt = [](QIODevice *device) {
        return JpegHandler::canRead(device) ? JpegHandler::libjpegWorkingBytes(device) : 0;
    };
    return reader;
}
