/*
 * Decodes strips or tiles, reads their samples as plain numbers and maps these to 8-bit pixels.
 * One chunk walker serves two passes: float files are first scanned for their range, then the
 * pixels of any format are written. Both passes reuse the same buffers, which the next chunk
 * overwrites, so a visitor must finish with a chunk before it returns. A failed read in either
 * pass gives up the whole picture.
 */
#include "tiffsampledecoder.h"

#include "displayformat.h"
#include "tiffsamplefetch.h"

#include <QList>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int maxChannels = 5; // CMYK plus alpha

// Maps a raw sample value linearly onto 0..255, rounding, clamping, NaN to 0.
struct SampleScale {
    double low = 0.0;
    double factor = 1.0;

    uchar operator()(double value) const {
        const double scaled = (value - low) * factor;
        if (!(scaled > 0.0)) // also NaN
            return 0;
        // The cast sees only values below 255.5, so it cannot overflow: 254.6 becomes 255, 254.4
        // becomes 254.
        return scaled >= 255.0 ? 255 : uchar(scaled + 0.5);
    }
};

// Signed data starts at its lowest value: for 8 bits low is -128 and the factor 1, so -128, 0 and
// 127 give 0, 128 and 255. For 12 unsigned bits the factor is 255/4095, and 2048 gives about
// 127.53, rounded to 128.
SampleScale integerScale(int bits, bool isSigned) {
    const double top = std::ldexp(1.0, bits) - 1.0;
    return {isSigned ? -std::ldexp(1.0, bits - 1) : 0.0, 255.0 / top};
}

class SampleDecoder {
public:
    SampleDecoder(TIFF *tiff, const TiffLayout &layout, qint64 bufferBudget)
        : tiff_(tiff), layout_(layout), bufferBudget_(bufferBudget) {}
    std::optional<QImage> decode();

private:
    // A pixel's sample is number column * stride + offset in a row of that buffer. In chunky RGBA,
    // green has stride 4 and offset 1, so column 2 reads sample 9.
    struct Channel {
        int buffer = 0;
        quint64 stride = 1;
        quint64 offset = 0;
    };
    struct Chunk {
        quint32 x = 0;
        quint32 y = 0;
        quint32 columns = 0;
        quint32 rows = 0;
    };

    bool setUpChannels();
    bool setUpChunks();
    bool setUpPalette();
    template <typename Visit> bool forEachChunk(Visit &&visit);
    // Row and column count from the chunk's corner, not the picture's. Channels run colour first,
    // then alpha at number colourSamples, wherever the file stores it.
    double sample(int channel, quint32 row, quint32 column) const {
        const Channel &c = channels_[channel];
        const uchar *line = buffers_[c.buffer].data() + row * rowBytes_;
        return fetch_(line, quint64(column) * c.stride + c.offset, layout_.bitsPerSample);
    }
    bool findFloatRange();
    void writeChunk(const Chunk &chunk);
    QRgb colourAt(quint32 row, quint32 column) const;

    TIFF *tiff_;
    const TiffLayout &layout_;
    // Shared by all the buffers together, not granted to each.
    qint64 bufferBudget_;
    TiffSampleFetch fetch_ = nullptr;
    int channelCount_ = 0;
    int sampleOf_[maxChannels] = {};
    Channel channels_[maxChannels];
    std::vector<std::vector<uchar>> buffers_;
    quint32 chunkWidth_ = 0;
    quint32 chunkHeight_ = 0;
    quint64 rowBytes_ = 0;
    SampleScale colourScale_;
    SampleScale alphaScale_;
    QList<QRgb> palette_;
    QImage image_;
};

// Planar files get a buffer for each channel used, so planes beyond colour and alpha are never
// read. Chunky rows hold every sample, and the stride steps over the unused ones.
bool SampleDecoder::setUpChannels() {
    const TiffLayout &l = layout_;
    channelCount_ = l.colourSamples + (l.alphaSample >= 0 ? 1 : 0);
    for (int c = 0; c < l.colourSamples; ++c)
        sampleOf_[c] = c;
    if (l.alphaSample >= 0)
        sampleOf_[l.colourSamples] = l.alphaSample;

    const int buffers = l.planar() ? channelCount_ : 1;
    buffers_.resize(size_t(buffers));
    for (int c = 0; c < channelCount_; ++c) {
        if (l.planar())
            channels_[c] = {c, 1, 0};
        else
            channels_[c] = {0, l.samplesPerPixel, quint64(sampleOf_[c])};
    }
    return true;
}

bool SampleDecoder::setUpChunks() {
    const TiffLayout &l = layout_;
    chunkWidth_ = l.tiled ? l.tileWidth : l.width;
    chunkHeight_ = l.tiled ? l.tileHeight : l.rowsPerStrip;
    const quint64 samplesPerRow = quint64(chunkWidth_) * (l.planar() ? 1 : l.samplesPerPixel);
    // Rows are padded to whole bytes: 5 RGB pixels of 12 bits take 180 bits, so 23 bytes.
    rowBytes_ = (samplesPerRow * l.bitsPerSample + 7) / 8;
    // Indexing below trusts this row size: it must be libtiff's too.
    const quint64 libtiffRowBytes = l.tiled ? TIFFTileRowSize64(tiff_) : TIFFScanlineSize64(tiff_);
    if (rowBytes_ == 0 || libtiffRowBytes != rowBytes_)
        return false;

    // Needs the buffers counted by setUpChannels. The height is tested by division because the
    // product could overflow before it was compared; rowBytes_ is known to be nonzero here.
    const quint64 budget = quint64(qMax<qint64>(0, bufferBudget_)) / buffers_.size();
    if (rowBytes_ > budget || chunkHeight_ > budget / rowBytes_)
        return false;
    const quint64 chunkBytes = rowBytes_ * chunkHeight_;
    if (chunkBytes > quint64(std::numeric_limits<tmsize_t>::max()))
        return false;
    for (auto &buffer : buffers_)
        buffer.resize(size_t(chunkBytes));
    return true;
}

bool SampleDecoder::setUpPalette() {
    if (layout_.photometric != PHOTOMETRIC_PALETTE)
        return true;
    quint16 *red = nullptr;
    quint16 *green = nullptr;
    quint16 *blue = nullptr;
    if (!TIFFGetField(tiff_, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return false;
    const int entries = 1 << layout_.bitsPerSample;
    // Some writers store 8-bit values in the 16-bit map; libtiff's reader guesses the same way.
    bool eightBit = true;
    for (int i = 0; i < entries && eightBit; ++i)
        eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
    // A single entry of 256 or more marks the map as 16-bit. Its values are then scaled with
    // rounding: 32768 gives 128, 65535 gives 255.
    const auto reduce = [eightBit](quint16 v) {
        return eightBit ? int(v) : int((quint32(v) * 255 + 32767) / 65535);
    };
    palette_.resize(entries);
    for (int i = 0; i < entries; ++i)
        palette_[i] = qRgb(reduce(red[i]), reduce(green[i]), reduce(blue[i]));
    return true;
}

// Loads all the planes of a chunk before the visitor runs. False comes at the first failed read,
// when earlier chunks have already been visited.
template <typename Visit> bool SampleDecoder::forEachChunk(Visit &&visit) {
    const TiffLayout &l = layout_;
    // The counters have 64 bits, since a step past a size near the 32-bit limit would wrap and the
    // loop would not end.
    for (quint64 y = 0; y < l.height; y += chunkHeight_) {
        for (quint64 x = 0; x < l.width; x += chunkWidth_) {
            // Chunks on the right and bottom edges are cut to the picture: at width 500 with tiles
            // of 256, the second has 244 columns.
            const Chunk chunk{quint32(x), quint32(y),
                              quint32(qMin<quint64>(chunkWidth_, l.width - x)),
                              quint32(qMin<quint64>(chunkHeight_, l.height - y))};
            for (size_t b = 0; b < buffers_.size(); ++b) {
                auto &buffer = buffers_[b];
                const quint16 plane = l.planar() ? quint16(sampleOf_[b]) : 0;
                // Zeroed first: a short chunk leaves no stale bytes from its predecessor.
                std::memset(buffer.data(), 0, buffer.size());
                tmsize_t got = -1;
                // A tile is decoded whole, padding included; a strip is asked only for the rows
                // left in the picture, as the last may be shorter.
                if (l.tiled) {
                    const quint32 tile = TIFFComputeTile(tiff_, chunk.x, chunk.y, 0, plane);
                    got = TIFFReadEncodedTile(tiff_, tile, buffer.data(), tmsize_t(buffer.size()));
                } else {
                    const quint32 strip = TIFFComputeStrip(tiff_, chunk.y, plane);
                    got = TIFFReadEncodedStrip(tiff_, strip, buffer.data(),
                                               tmsize_t(rowBytes_ * chunk.rows));
                }
                if (got < 0)
                    return false;
            }
            visit(chunk);
        }
    }
    return true;
}

// This is a full decoding pass before the one that writes pixels, so float files are decoded
// twice. Alpha stays out of the range, and NaN and infinities are skipped so that one of them
// cannot stretch it.
bool SampleDecoder::findFloatRange() {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    const bool ok = forEachChunk([&](const Chunk &chunk) {
        for (quint32 r = 0; r < chunk.rows; ++r)
            for (quint32 c = 0; c < chunk.columns; ++c)
                for (int ch = 0; ch < layout_.colourSamples; ++ch) {
                    const double v = sample(ch, r, c);
                    if (std::isfinite(v)) {
                        low = qMin(low, v);
                        high = qMax(high, v);
                    }
                }
    });
    if (!ok)
        return false;
    // Values slightly outside 0..1 are clamped: 1.5 gives 255. Data from 100 to 355 takes the next
    // branch with factor 1, so 200 gives 100. If nothing was finite, low is +infinity and high
    // -infinity, which passes this first test.
    if (low >= -1.0 && high <= 2.0)
        colourScale_ = {0.0, 255.0};
    else if (high > low)
        colourScale_ = {low, 255.0 / (high - low)};
    else
        colourScale_ = {low, 0.0}; // constant data, or nothing finite: black
    return true;
}

QRgb SampleDecoder::colourAt(quint32 row, quint32 column) const {
    switch (layout_.photometric) {
    case PHOTOMETRIC_PALETTE: {
        // A palette sample is an index, so it goes unscaled.
        const double index = sample(0, row, column);
        const qsizetype i = qBound<qsizetype>(0, qsizetype(index), palette_.size() - 1);
        return palette_[i];
    }
    case PHOTOMETRIC_RGB:
        return qRgb(colourScale_(sample(0, row, column)), colourScale_(sample(1, row, column)),
                    colourScale_(sample(2, row, column)));
    case PHOTOMETRIC_SEPARATED: {
        // Integer arithmetic that truncates: black 51 leaves white 204, and cyan 128 then gives
        // red 204 * 127 / 255 = 101.
        const int white = 255 - colourScale_(sample(3, row, column));
        const auto ink = [&](int channel) {
            return white * (255 - colourScale_(sample(channel, row, column))) / 255;
        };
        return qRgb(ink(0), ink(1), ink(2));
    }
    default: {
        uchar v = colourScale_(sample(0, row, column));
        // Inverted after scaling, so a float range applies to the values as stored.
        if (layout_.photometric == PHOTOMETRIC_MINISWHITE)
            v = uchar(255 - v);
        return qRgb(v, v, v);
    }
    }
}

void SampleDecoder::writeChunk(const Chunk &chunk) {
    const bool grey = image_.format() == QImage::Format_Grayscale8;
    const bool alpha = layout_.alphaSample >= 0;
    const bool premultiplied = layout_.alphaPremultiplied;
    for (quint32 r = 0; r < chunk.rows; ++r) {
        uchar *line = image_.scanLine(int(chunk.y + r));
        for (quint32 c = 0; c < chunk.columns; ++c) {
            const QRgb colour = colourAt(r, c);
            const quint32 x = chunk.x + c;
            if (grey) {
                line[x] = uchar(qRed(colour));
                continue;
            }
            QRgb pixel = colour;
            if (alpha) {
                const int a = alphaScale_(sample(layout_.colourSamples, r, c));
                // Premultiplied colour can never exceed its alpha; damaged files try.
                const auto fit = [&](int v) { return premultiplied ? qMin(v, a) : v; };
                pixel = qRgba(fit(qRed(colour)), fit(qGreen(colour)), fit(qBlue(colour)), a);
            }
            reinterpret_cast<QRgb *>(line)[x] = pixel;
        }
    }
}

std::optional<QImage> SampleDecoder::decode() {
    const TiffLayout &l = layout_;
    fetch_ = tiffSampleFetch(l.bitsPerSample, l.sampleFormat);
    // The order matters: setUpChannels sizes buffers_, whose count setUpChunks divides by, and the
    // fetch function and channels must be ready before a chunk is visited.
    if (!fetch_ || !setUpChannels() || !setUpChunks() || !setUpPalette())
        return std::nullopt;

    if (l.isFloat()) {
        alphaScale_ = {0.0, 255.0};
        if (!findFloatRange())
            return std::nullopt;
    } else {
        colourScale_ = alphaScale_ =
            integerScale(l.bitsPerSample, l.sampleFormat == SAMPLEFORMAT_INT);
    }

    // writeChunk goes by this format, and its grey path drops alpha, so alpha is tested before
    // grey.
    QImage::Format format = QImage::Format_RGB32;
    if (l.alphaSample >= 0)
        format = l.alphaPremultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
    else if (l.isGrey())
        format = QImage::Format_Grayscale8;
    image_ = QImage(int(l.width), int(l.height), format);
    if (image_.isNull())
        return std::nullopt;
    if (!forEachChunk([this](const Chunk &chunk) { writeChunk(chunk); }))
        return std::nullopt;
    if (format == QImage::Format_ARGB32_Premultiplied)
        convertInBands(image_, QImage::Format_ARGB32);

    // Same mapping as libtiff's RGBA reader for ORIENTATION_TOPLEFT: flips only.
    switch (l.orientation) {
    // The transposed orientations share a flip with the one beside them, so width and height never
    // swap; left-top falls to the default and stays as stored.
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_RIGHTTOP:
        return image_.mirrored(true, false);
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT:
        return image_.mirrored(true, true);
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTBOT:
        return image_.mirrored(false, true);
    default:
        return image_;
    }
}

} // namespace

bool canDecodeTiffSamples(const TiffLayout &layout) {
    if (layout.colourSamples == 0 || layout.samplesPerPixel < layout.colourSamples)
        return false;
    if (layout.planarConfig != PLANARCONFIG_CONTIG && layout.planarConfig != PLANARCONFIG_SEPARATE)
        return false;
    if (layout.photometric == PHOTOMETRIC_PALETTE &&
        (layout.sampleFormat != SAMPLEFORMAT_UINT || layout.bitsPerSample > 16))
        return false;
    return tiffSampleFetch(layout.bitsPerSample, layout.sampleFormat) != nullptr;
}

std::optional<QImage> decodeTiffSamples(TIFF *tiff, const TiffLayout &layout, qint64 bufferBudget) {
    // Repeated for callers that did not ask first: the setup relies on these checks, such as the
    // palette's depth limit, which bounds the shift that counts its entries.
    if (!canDecodeTiffSamples(layout))
        return std::nullopt;
    SampleDecoder decoder(tiff, layout, bufferBudget);
    return decoder.decode();
}
