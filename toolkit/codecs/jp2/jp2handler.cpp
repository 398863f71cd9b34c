#include "jp2handler.h"

#include "jp2colorspace.h"
#include "jp2convert.h"
#include "jp2header.h"
#include "jp2stream.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QThread>
#include <QVariant>

#include <openjpeg.h>

#include <limits>
#include <memory>

namespace {

struct CodecDeleter {
    void operator()(opj_codec_t *codec) const { opj_destroy_codec(codec); }
};
struct ImageDeleter {
    void operator()(opj_image_t *image) const { opj_image_destroy(image); }
};

// OpenJPEG prints to stderr unless given handlers; a failed read is reported by its result,
// so its messages go to a category that is off unless the logging rules turn it on.
Q_LOGGING_CATEGORY(lcOpenJpeg, "imageviewer.decoder.openjpeg", QtCriticalMsg)

void logInfo(const char *message, void *) {
    qCInfo(lcOpenJpeg, "%s", qUtf8Printable(QString::fromUtf8(message).trimmed()));
}

void logProblem(const char *message, void *) {
    qCWarning(lcOpenJpeg, "%s", qUtf8Printable(QString::fromUtf8(message).trimmed()));
}

quint64 allocationLimitBytes() {
    return quint64(qMax(0, QImageReader::allocationLimit())) * 1024 * 1024;
}

// Sums that a hostile header could overflow saturate instead, and then fail the limit.
quint64 saturatingAdd(quint64 a, quint64 b) {
    quint64 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<quint64>::max() : sum;
}

quint64 saturatingMultiply(quint64 a, quint64 b) {
    quint64 product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<quint64>::max() : product;
}

// OpenJPEG keeps every sample as an int32 (palette columns included), and the result needs four
// bytes a pixel: each must fit the reader's allocation limit.
bool fitsAllocationLimit(QSize size, quint64 sampleCount, quint32 paletteChannels) {
    const quint64 limit = allocationLimitBytes();
    if (limit == 0)
        return true;
    const quint64 pixels = quint64(size.width()) * quint64(size.height());
    const quint64 samples = saturatingAdd(sampleCount, saturatingMultiply(pixels, paletteChannels));
    return saturatingMultiply(pixels, 4) <= limit && saturatingMultiply(samples, 4) <= limit;
}

bool fitsAllocationLimit(const Jp2Header &header) {
    return fitsAllocationLimit(header.size, header.sampleCount, header.paletteChannels);
}

// The same check on what OpenJPEG itself read, in case it disagrees with our own parse.
bool fitsAllocationLimit(const opj_image_t &image, const Jp2Header &header) {
    if (image.x1 <= image.x0 || image.y1 <= image.y0)
        return false;
    const QSize size(int(qMin<quint32>(image.x1 - image.x0, INT_MAX)),
                     int(qMin<quint32>(image.y1 - image.y0, INT_MAX)));
    quint64 samples = 0;
    for (quint32 i = 0; i < image.numcomps; ++i)
        samples = saturatingAdd(samples, quint64(image.comps[i].w) * image.comps[i].h);
    return fitsAllocationLimit(size, samples, header.paletteChannels);
}

QImage decode(QIODevice *device, const Jp2Header &header) {
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(
        opj_create_decompress(header.isBoxFile ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec)
        return {};
    opj_set_info_handler(codec.get(), logInfo, nullptr);
    opj_set_warning_handler(codec.get(), logProblem, nullptr);
    opj_set_error_handler(codec.get(), logProblem, nullptr);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters))
        return {};
    // Strict mode (the default) stays on: OpenJPEG 2.5.0's partial decoding of truncated
    // codestreams reads out of bounds (uclouvain/openjpeg#1459, #1535), so truncated files fail.
    opj_codec_set_threads(codec.get(), qMax(1, QThread::idealThreadCount()));

    const Jp2Stream stream = createJp2Stream(device);
    if (!stream)
        return {};
    opj_image_t *rawImage = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &rawImage);
    const std::unique_ptr<opj_image_t, ImageDeleter> image(rawImage);
    if (!headerRead || !image || !fitsAllocationLimit(*image, header))
        return {};
    if (!opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get()))
        return {};

    QImage result = convertJp2Image(*image);
    if (!result.isNull() && image->icc_profile_buf && image->icc_profile_len > 0) {
        const QColorSpace colorSpace = colorSpaceFromIccProfile(QByteArray(
            reinterpret_cast<const char *>(image->icc_profile_buf), image->icc_profile_len));
        if (colorSpace.isValid())
            result.setColorSpace(colorSpace);
    }
    return result;
}

} // namespace

bool Jp2Handler::canRead() const {
    if (!canRead(device()))
        return false;
    setFormat("jp2");
    return true;
}

bool Jp2Handler::canRead(QIODevice *device) {
    return device && hasJp2Signature(device);
}

bool Jp2Handler::read(QImage *image) {
    QIODevice *source = device();
    if (!image || !source || !source->isReadable())
        return false;

    // Decoding seeks around; a sequential device is read into memory first, within the limit.
    QBuffer buffered;
    if (source->isSequential()) {
        const quint64 limit = allocationLimitBytes();
        buffered.setData(limit ? source->read(qint64(qMin<quint64>(limit, INT_MAX)))
                               : source->readAll());
        buffered.open(QIODevice::ReadOnly);
        source = &buffered;
    }

    const std::optional<Jp2Header> header = readJp2Header(source);
    if (!header || !hasRoomForTiles(*header) || !fitsAllocationLimit(*header))
        return false;
    QImage result = decode(source, *header);
    if (result.isNull())
        return false;
    *image = std::move(result);
    return true;
}

bool Jp2Handler::supportsOption(ImageOption option) const {
    return option == Size;
}

QVariant Jp2Handler::option(ImageOption option) const {
    if (option != Size || !device() || device()->isSequential())
        return {};
    const std::optional<Jp2Header> header = readJp2Header(device());
    return header ? QVariant(header->size) : QVariant();
}
