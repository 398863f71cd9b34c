#include "jp2handler.h"

#include "decodebudget.h"
#include "jp2colorspace.h"
#include "jp2convert.h"
#include "jp2stream.h"
#include "readerdescriptor.h"
#include "usablecores.h"

#include <QImage>
#include <QLoggingCategory>
#include <QVariant>

#include <openjpeg.h>

#include <climits>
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

// The last warning or error OpenJPEG gave on this thread, for the reason of a failed decode.
thread_local QString lastProblem;

void logInfo(const char *message, void *) {
    qCInfo(lcOpenJpeg, "%s", qUtf8Printable(QString::fromUtf8(message).trimmed()));
}

void logProblem(const char *message, void *) {
    lastProblem = QString::fromUtf8(message).trimmed();
    qCWarning(lcOpenJpeg, "%s", qUtf8Printable(lastProblem));
}

QString openJpegReason(const char *fallback) {
    return lastProblem.isEmpty() ? QString::fromLatin1(fallback) : lastProblem;
}

// Before the decode only the component count tells the picture's format: one plane without a
// palette is grey, anything else four bytes a pixel.
QImage::Format expectedFormat(quint32 componentCount, quint32 paletteChannels) {
    return componentCount == 1 && paletteChannels == 0 ? QImage::Format_Grayscale8
                                                       : QImage::Format_RGB32;
}

// OpenJPEG keeps some bookkeeping for every code-block, all allocated with the tile, and a copy
// of its compressed data: 400 to 700 bytes each on empty blocks here, about 1.2 kB on a lossy
// photo. A file of tiny code-blocks asks for gigabytes of it.
constexpr qint64 BookkeepingBytesPerCodeBlock = 1536;

// Code-blocks of every component by the coding parameters OpenJPEG read; -1 when it does not
// say. The wavelet keeps the sample count, so samples over the block area bound the whole
// blocks; each tile adds partial ones along its subbands' edges, on each of the three
// subbands of every resolution, each level half the size of the one above.
qint64 codeBlockCount(opj_codec_t *codec, const opj_image_t &image) {
    using namespace DecodeBudget;
    opj_codestream_info_v2_t *info = opj_get_cstr_info(codec);
    if (!info)
        return -1;
    qint64 blocks = info->m_default_tile_info.tccp_info ? 0 : -1;
    const qint64 tiles = qint64(info->tw) * info->th;
    for (quint32 i = 0; blocks >= 0 && i < image.numcomps && i < info->nbcomps; ++i) {
        const opj_tccp_info_t &coding = info->m_default_tile_info.tccp_info[i];
        if (coding.cblkw > 10 || coding.cblkh > 10) {
            blocks = -1;
            break;
        }
        const qint64 width = qint64(1) << coding.cblkw;
        const qint64 height = qint64(1) << coding.cblkh;
        const qint64 tileWidth = qMin<qint64>(info->tdx, image.comps[i].w);
        const qint64 tileHeight = qMin<qint64>(info->tdy, image.comps[i].h);
        const qint64 edgesPerTile =
            3 * qint64(coding.numresolutions) + 6 * (tileWidth / width + tileHeight / height + 1);
        const qint64 samples = qint64(image.comps[i].w) * image.comps[i].h;
        blocks = saturatingAdd(blocks, saturatingAdd(samples / (width * height),
                                                     saturatingMultiply(tiles, edgesPerTile)));
    }
    opj_destroy_cstr_info(&info);
    return blocks;
}

// A decompressor on the device from its position, messages routed, header read.
struct OpenedCodec {
    std::unique_ptr<opj_codec_t, CodecDeleter> codec;
    Jp2Stream stream;
    std::unique_ptr<opj_image_t, ImageDeleter> image;
};

// OpenJPEG starts its threads here, before the header is read; where one cannot start it
// keeps none and decodes on the caller. Fewer are tried then, so that what can start helps.
void setThreads(opj_codec_t *codec, int threads) {
    for (int count = threads; count > 1; count /= 2)
        if (opj_codec_set_threads(codec, count))
            return;
}

std::optional<OpenedCodec> openCodec(QIODevice *device, const Jp2Header &header, int threads) {
    OpenedCodec opened;
    opened.codec.reset(opj_create_decompress(header.isBoxFile ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!opened.codec)
        return std::nullopt;
    opj_codec_t *codec = opened.codec.get();
    opj_set_info_handler(codec, logInfo, nullptr);
    opj_set_warning_handler(codec, logProblem, nullptr);
    opj_set_error_handler(codec, logProblem, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec, &parameters))
        return std::nullopt;
    // Strict mode (the default) stays on: OpenJPEG 2.5.0's partial decoding of truncated
    // codestreams reads out of bounds (uclouvain/openjpeg#1459, #1535), so truncated files fail.
    setThreads(codec, threads);
    opened.stream = createJp2Stream(device);
    if (!opened.stream)
        return std::nullopt;
    opj_image_t *image = nullptr;
    const bool read = opj_read_header(opened.stream.get(), codec, &image);
    opened.image.reset(image);
    if (!read || !opened.image)
        return std::nullopt;
    return opened;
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

bool Jp2Handler::plan(DecodePlan &plan) {
    QIODevice *device = this->device();
    if (!device || !device->isReadable() || !canRead(device))
        return fail(DecodeFailure::notThisFormat(QStringLiteral("JPEG 2000")));
    source_ = device;
    // Decoding seeks around; a sequential device is read into memory first, within the limit.
    if (device->isSequential()) {
        const qint64 limit = DecodeBudget::LimitBytes();
        buffered_.setData(limit ? device->read(qMin<qint64>(limit, INT_MAX)) : device->readAll());
        buffered_.open(QIODevice::ReadOnly);
        source_ = &buffered_;
    }
    start_ = source_->pos();
    header_ = readJp2Header(source_);
    if (!header_)
        return fail(DecodeFailure::damaged(-1, QStringLiteral("no usable SIZ marker")));
    if (!hasRoomForTiles(*header_))
        return fail(DecodeFailure::damaged(
            source_->size(), QStringLiteral("%1 tiles declared, more than the codestream holds")
                                 .arg(header_->tileCount)));
    // OpenJPEG's own reading of the header, without threads: the code-blocks it will keep.
    lastProblem.clear();
    const std::optional<OpenedCodec> opened = openCodec(source_, *header_, 0);
    source_->seek(start_);
    if (!opened)
        return fail(DecodeFailure::library(QStringLiteral("OpenJPEG"),
                                           openJpegReason("the header cannot be read")));
    const opj_image_t &image = *opened->image;
    if (image.x1 <= image.x0 || image.y1 <= image.y0)
        return fail(DecodeFailure::damaged(-1, QStringLiteral("an empty image area")));
    const qint64 blocks = codeBlockCount(opened->codec.get(), image);
    if (blocks < 0)
        return fail(DecodeFailure::unsupported(QStringLiteral("code-blocks of an unknown size")));
    // OpenJPEG keeps every sample as an int32 (palette columns included) until the picture has
    // been made from them, beside its bookkeeping for the code-blocks.
    using namespace DecodeBudget;
    const QSize size(int(qMin<quint32>(image.x1 - image.x0, INT_MAX)),
                     int(qMin<quint32>(image.y1 - image.y0, INT_MAX)));
    qint64 samples = saturatingMultiply(saturatingMultiply(size.width(), size.height()),
                                        header_->paletteChannels);
    for (quint32 i = 0; i < image.numcomps; ++i)
        samples = saturatingAdd(samples, qint64(image.comps[i].w) * image.comps[i].h);
    plan.size = size;
    plan.format = expectedFormat(image.numcomps, header_->paletteChannels);
    plan.workingBytes = saturatingAdd(saturatingMultiply(samples, 4),
                                      saturatingMultiply(blocks, BookkeepingBytesPerCodeBlock));
    plan.fileBytes = source_ == &buffered_ ? buffered_.size() : 0;
    return true;
}

bool Jp2Handler::decode(QImage &target) {
    if (!header_ || !source_->seek(start_))
        return fail(DecodeFailure::damaged(-1, QStringLiteral("no plan to decode by")));
    lastProblem.clear();
    const int cores = usableCores();
    const std::optional<OpenedCodec> opened = openCodec(source_, *header_, cores);
    if (!opened)
        return fail(DecodeFailure::library(QStringLiteral("OpenJPEG"),
                                           openJpegReason("the header cannot be read")));
    opj_codec_t *codec = opened->codec.get();
    if (!opj_decode(codec, opened->stream.get(), opened->image.get()) ||
        !opj_end_decompress(codec, opened->stream.get()))
        return fail(DecodeFailure::library(QStringLiteral("OpenJPEG"),
                                           openJpegReason("the codestream cannot be decoded")));
    const opj_image_t &image = *opened->image;
    QImage result = convertJp2Image(image, header_->channels);
    if (result.isNull())
        return fail(DecodeFailure::unsupported(QStringLiteral("components that make no picture")));
    if (image.icc_profile_buf && image.icc_profile_len > 0) {
        const QColorSpace colorSpace = colorSpaceFromIccProfile(QByteArray(
            reinterpret_cast<const char *>(image.icc_profile_buf), image.icc_profile_len));
        if (colorSpace.isValid())
            result.setColorSpace(colorSpace);
    }
    target = std::move(result);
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

ReaderDescriptor jp2Reader() {
    return describeHandler<Jp2Handler>(QStringLiteral("our JPEG 2000 reader"),
                                       {QStringLiteral(".jp2")});
}
