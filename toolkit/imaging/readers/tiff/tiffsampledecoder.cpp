#include "tiffsampledecoder.h"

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
        return scaled >= 255.0 ? 255 : uchar(scaled + 0.5);
    }
};

SampleScale integerScale(int bits, bool isSigned) {
    const double top = std::ldexp(1.0, bits) - 1.0;
    return {isSigned ? -std::ldexp(1.0, bits - 1) : 0.0, 255.0 / top};
}

class SampleDecoder {
public:
    SampleDecoder(TIFF *tiff, const TiffLayout &layout, qint64 bufferBudget)
        : m_tiff(tiff), m_layout(layout), m_bufferBudget(bufferBudget) {}
    std::optional<QImage> decode();

private:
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
    double sample(int channel, quint32 row, quint32 column) const {
        const Channel &c = m_channels[channel];
        const uchar *line = m_buffers[c.buffer].data() + row * m_rowBytes;
        return m_fetch(line, quint64(column) * c.stride + c.offset, m_layout.bitsPerSample);
    }
    bool findFloatRange();
    void writeChunk(const Chunk &chunk);
    QRgb colourAt(quint32 row, quint32 column) const;

    TIFF *m_tiff;
    const TiffLayout &m_layout;
    qint64 m_bufferBudget;
    TiffSampleFetch m_fetch = nullptr;
    int m_channelCount = 0;
    int m_sampleOf[maxChannels] = {};
    Channel m_channels[maxChannels];
    std::vector<std::vector<uchar>> m_buffers;
    quint32 m_chunkWidth = 0;
    quint32 m_chunkHeight = 0;
    quint64 m_rowBytes = 0;
    SampleScale m_colourScale;
    SampleScale m_alphaScale;
    QList<QRgb> m_palette;
    QImage m_image;
};

bool SampleDecoder::setUpChannels() {
    const TiffLayout &l = m_layout;
    m_channelCount = l.colourSamples + (l.alphaSample >= 0 ? 1 : 0);
    for (int c = 0; c < l.colourSamples; ++c)
        m_sampleOf[c] = c;
    if (l.alphaSample >= 0)
        m_sampleOf[l.colourSamples] = l.alphaSample;

    const int buffers = l.planar() ? m_channelCount : 1;
    m_buffers.resize(size_t(buffers));
    for (int c = 0; c < m_channelCount; ++c) {
        if (l.planar())
            m_channels[c] = {c, 1, 0};
        else
            m_channels[c] = {0, l.samplesPerPixel, quint64(m_sampleOf[c])};
    }
    return true;
}

bool SampleDecoder::setUpChunks() {
    const TiffLayout &l = m_layout;
    m_chunkWidth = l.tiled ? l.tileWidth : l.width;
    m_chunkHeight = l.tiled ? l.tileHeight : l.rowsPerStrip;
    const quint64 samplesPerRow = quint64(m_chunkWidth) * (l.planar() ? 1 : l.samplesPerPixel);
    m_rowBytes = (samplesPerRow * l.bitsPerSample + 7) / 8;
    // Indexing below trusts this row size: it must be libtiff's too.
    const quint64 libtiffRowBytes =
        l.tiled ? TIFFTileRowSize64(m_tiff) : TIFFScanlineSize64(m_tiff);
    if (m_rowBytes == 0 || libtiffRowBytes != m_rowBytes)
        return false;

    const quint64 budget = quint64(qMax<qint64>(0, m_bufferBudget)) / m_buffers.size();
    if (m_rowBytes > budget || m_chunkHeight > budget / m_rowBytes)
        return false;
    const quint64 chunkBytes = m_rowBytes * m_chunkHeight;
    if (chunkBytes > quint64(std::numeric_limits<tmsize_t>::max()))
        return false;
    for (auto &buffer : m_buffers)
        buffer.resize(size_t(chunkBytes));
    return true;
}

bool SampleDecoder::setUpPalette() {
    if (m_layout.photometric != PHOTOMETRIC_PALETTE)
        return true;
    quint16 *red = nullptr;
    quint16 *green = nullptr;
    quint16 *blue = nullptr;
    if (!TIFFGetField(m_tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return false;
    const int entries = 1 << m_layout.bitsPerSample;
    // Some writers store 8-bit values in the 16-bit map; libtiff's reader guesses the same way.
    bool eightBit = true;
    for (int i = 0; i < entries && eightBit; ++i)
        eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
    const auto reduce = [eightBit](quint16 v) {
        return eightBit ? int(v) : int((quint32(v) * 255 + 32767) / 65535);
    };
    m_palette.resize(entries);
    for (int i = 0; i < entries; ++i)
        m_palette[i] = qRgb(reduce(red[i]), reduce(green[i]), reduce(blue[i]));
    return true;
}

template <typename Visit> bool SampleDecoder::forEachChunk(Visit &&visit) {
    const TiffLayout &l = m_layout;
    for (quint64 y = 0; y < l.height; y += m_chunkHeight) {
        for (quint64 x = 0; x < l.width; x += m_chunkWidth) {
            const Chunk chunk{quint32(x), quint32(y),
                              quint32(qMin<quint64>(m_chunkWidth, l.width - x)),
                              quint32(qMin<quint64>(m_chunkHeight, l.height - y))};
            for (size_t b = 0; b < m_buffers.size(); ++b) {
                auto &buffer = m_buffers[b];
                const quint16 plane = l.planar() ? quint16(m_sampleOf[b]) : 0;
                // Zeroed first: a short chunk leaves no stale bytes from its predecessor.
                std::memset(buffer.data(), 0, buffer.size());
                tmsize_t got = -1;
                if (l.tiled) {
                    const quint32 tile = TIFFComputeTile(m_tiff, chunk.x, chunk.y, 0, plane);
                    got = TIFFReadEncodedTile(m_tiff, tile, buffer.data(), tmsize_t(buffer.size()));
                } else {
                    const quint32 strip = TIFFComputeStrip(m_tiff, chunk.y, plane);
                    got = TIFFReadEncodedStrip(m_tiff, strip, buffer.data(),
                                               tmsize_t(m_rowBytes * chunk.rows));
                }
                if (got < 0)
                    return false;
            }
            visit(chunk);
        }
    }
    return true;
}

bool SampleDecoder::findFloatRange() {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    const bool ok = forEachChunk([&](const Chunk &chunk) {
        for (quint32 r = 0; r < chunk.rows; ++r)
            for (quint32 c = 0; c < chunk.columns; ++c)
                for (int ch = 0; ch < m_layout.colourSamples; ++ch) {
                    const double v = sample(ch, r, c);
                    if (std::isfinite(v)) {
                        low = qMin(low, v);
                        high = qMax(high, v);
                    }
                }
    });
    if (!ok)
        return false;
    if (low >= -1.0 && high <= 2.0)
        m_colourScale = {0.0, 255.0};
    else if (high > low)
        m_colourScale = {low, 255.0 / (high - low)};
    else
        m_colourScale = {low, 0.0}; // constant data, or nothing finite: black
    return true;
}

QRgb SampleDecoder::colourAt(quint32 row, quint32 column) const {
    switch (m_layout.photometric) {
    case PHOTOMETRIC_PALETTE: {
        const double index = sample(0, row, column);
        const qsizetype i = qBound<qsizetype>(0, qsizetype(index), m_palette.size() - 1);
        return m_palette[i];
    }
    case PHOTOMETRIC_RGB:
        return qRgb(m_colourScale(sample(0, row, column)), m_colourScale(sample(1, row, column)),
                    m_colourScale(sample(2, row, column)));
    case PHOTOMETRIC_SEPARATED: {
        const int white = 255 - m_colourScale(sample(3, row, column));
        const auto ink = [&](int channel) {
            return white * (255 - m_colourScale(sample(channel, row, column))) / 255;
        };
        return qRgb(ink(0), ink(1), ink(2));
    }
    default: {
        uchar v = m_colourScale(sample(0, row, column));
        if (m_layout.photometric == PHOTOMETRIC_MINISWHITE)
            v = uchar(255 - v);
        return qRgb(v, v, v);
    }
    }
}

void SampleDecoder::writeChunk(const Chunk &chunk) {
    const bool grey = m_image.format() == QImage::Format_Grayscale8;
    const bool alpha = m_layout.alphaSample >= 0;
    const bool premultiplied = m_layout.alphaPremultiplied;
    for (quint32 r = 0; r < chunk.rows; ++r) {
        uchar *line = m_image.scanLine(int(chunk.y + r));
        for (quint32 c = 0; c < chunk.columns; ++c) {
            const QRgb colour = colourAt(r, c);
            const quint32 x = chunk.x + c;
            if (grey) {
                line[x] = uchar(qRed(colour));
                continue;
            }
            QRgb pixel = colour;
            if (alpha) {
                const int a = m_alphaScale(sample(m_layout.colourSamples, r, c));
                // Premultiplied colour can never exceed its alpha; damaged files try.
                const auto fit = [&](int v) { return premultiplied ? qMin(v, a) : v; };
                pixel = qRgba(fit(qRed(colour)), fit(qGreen(colour)), fit(qBlue(colour)), a);
            }
            reinterpret_cast<QRgb *>(line)[x] = pixel;
        }
    }
}

std::optional<QImage> SampleDecoder::decode() {
    const TiffLayout &l = m_layout;
    m_fetch = tiffSampleFetch(l.bitsPerSample, l.sampleFormat);
    if (!m_fetch || !setUpChannels() || !setUpChunks() || !setUpPalette())
        return std::nullopt;

    if (l.isFloat()) {
        m_alphaScale = {0.0, 255.0};
        if (!findFloatRange())
            return std::nullopt;
    } else {
        m_colourScale = m_alphaScale =
            integerScale(l.bitsPerSample, l.sampleFormat == SAMPLEFORMAT_INT);
    }

    QImage::Format format = QImage::Format_RGB32;
    if (l.alphaSample >= 0)
        format = l.alphaPremultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
    else if (l.isGrey())
        format = QImage::Format_Grayscale8;
    m_image = QImage(int(l.width), int(l.height), format);
    if (m_image.isNull())
        return std::nullopt;
    if (!forEachChunk([this](const Chunk &chunk) { writeChunk(chunk); }))
        return std::nullopt;
    if (format == QImage::Format_ARGB32_Premultiplied)
        m_image.convertTo(QImage::Format_ARGB32);

    // Same mapping as libtiff's RGBA reader for ORIENTATION_TOPLEFT: flips only.
    switch (l.orientation) {
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_RIGHTTOP:
        return m_image.mirrored(true, false);
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT:
        return m_image.mirrored(true, true);
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTBOT:
        return m_image.mirrored(false, true);
    default:
        return m_image;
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
    if (!canDecodeTiffSamples(layout))
        return std::nullopt;
    SampleDecoder decoder(tiff, layout, bufferBudget);
    return decoder.decode();
}
