#include "jp2handler.h"

#include "decodebudget.h"
#include "jp2colorspace.h"
#include "jp2convert.h"
#include "jp2header.h"
#include "jp2stream.h"

#include <QBuffer>
#include <QImage>
#include <QLoggingCategory>
#include <QThread>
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

void logInfo(const char *message, void *) {
    qCInfo(lcOpenJpeg, "%s", qUtf8Printable(QString::fromUtf8(message).trimmed()));
}

void logProblem(const char *message, void *) {
    qCWarning(lcOpenJpeg, "%s", qUtf8Printable(QString::fromUtf8(message).trimmed()));
}

// Before the decode only the component count tells the picture's format: one plane without a
// palette is grey, anything else four bytes a pixel.
QImage::Format expectedFormat(quint32 componentCount, quint32 paletteChannels) {
    return componentCount == 1 && paletteChannels == 0 ? QImage::Format_Grayscale8
                                                       : QImage::Format_RGB32;
}

// OpenJPEG keeps every sample as an int32 (palette columns included) until the picture has
// been made from them.
bool withinBudget(QSize size, quint32 componentCount, qint64 sampleCount, quint32 paletteChannels,
                  qint64 bookkeepingBytes = 0) {
    using namespace DecodeBudget;
    const qint64 pixels = saturatingMultiply(size.width(), size.height());
    const qint64 samples = saturatingAdd(sampleCount, saturatingMultiply(pixels, paletteChannels));
    return allowsPicture(size, expectedFormat(componentCount, paletteChannels),
                         saturatingAdd(saturatingMultiply(samples, 4), bookkeepingBytes));
}

bool withinBudget(const Jp2Header &header) {
    return withinBudget(header.size, header.componentCount,
                        qint64(qMin<quint64>(header.sampleCount, LLONG_MAX)),
                        header.paletteChannels);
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

// The same check on what OpenJPEG itself read, in case it disagrees with our own parse, and
// with its bookkeeping for the code-blocks.
bool withinBudget(opj_codec_t *codec, const opj_image_t &image, const Jp2Header &header) {
    if (image.x1 <= image.x0 || image.y1 <= image.y0)
        return false;
    const QSize size(int(qMin<quint32>(image.x1 - image.x0, INT_MAX)),
                     int(qMin<quint32>(image.y1 - image.y0, INT_MAX)));
    const qint64 blocks = codeBlockCount(codec, image);
    if (blocks < 0)
        return false;
    qint64 samples = 0;
    for (quint32 i = 0; i < image.numcomps; ++i)
        samples = DecodeBudget::saturatingAdd(samples, qint64(image.comps[i].w) * image.comps[i].h);
    return withinBudget(size, image.numcomps, samples, header.paletteChannels,
                        DecodeBudget::saturatingMultiply(blocks, BookkeepingBytesPerCodeBlock));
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
    if (!headerRead || !image || !withinBudget(codec.get(), *image, header))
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
        const qint64 limit = DecodeBudget::LimitBytes();
        buffered.setData(limit ? source->read(qMin<qint64>(limit, INT_MAX)) : source->readAll());
        buffered.open(QIODevice::ReadOnly);
        source = &buffered;
    }

    const std::optional<Jp2Header> header = readJp2Header(source);
    if (!header || !hasRoomForTiles(*header) || !withinBudget(*header))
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
