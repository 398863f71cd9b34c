/*
 * Checks a TIFF decoder against pictures and failures known in advance. One set of helpers
 * computes a small picture, stores it through libtiff in a requested layout and works out the
 * pixels a decoder should return; another assembles TIFF bytes by hand, for headers without pixels
 * and chunks with padded byte counts. The tests decode these and the corpus files, mostly straight
 * through TiffFallbackHandler, and compare with the computed pixels, Qt's reader, a sibling file
 * or an untouched sentinel. Generated files share one temporary directory.
 */
#include "allocationlimitscope.h"
#include "codecs.h"
#include "filebytes.h"
#include "tifffallbackhandler.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFloat16>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// The reference picture every generated fixture stores, at whatever depth and layout.
constexpr int pictureWidth = 37; // not a multiple of the 16-pixel tiles
// 23 is a multiple neither of the 16-pixel tiles nor of the 5-row strips, so edge chunks are
// partial: the picture takes 3 x 2 tiles, or strips of 5, 5, 5, 5 and 3 rows.
constexpr int pictureHeight = 23;

// The writer and the expectations both call this, so they agree on the source picture. Results
// stay in 0..255: channel 0 gives 0 at (0, 0), 255 at (36, 0) and (255 + 97) % 256 = 96 at (36,
// 1), while the last channel falls from 255 at the top left to 0 at the bottom right.
int referenceValue(int x, int y, int channel) {
    switch (channel) {
    case 0: // varies down the picture too, so that grey pictures show a flip
        return (x * 255 / (pictureWidth - 1) + y * 97) % 256;
    case 1:
        return y * 255 / (pictureHeight - 1);
    case 2:
        return (x * 7 + y * 31) % 256;
    default:
        return 255 - (x + y) * 255 / (pictureWidth + pictureHeight - 2);
    }
}

// What the one sample after the colours means. Unspecified still adds a sample to the file but
// does not count as alpha.
enum class Extra { None, UnassociatedAlpha, AssociatedAlpha, Unspecified };

// One row of the fixture table. The defaults describe uncompressed 8-bit unsigned RGB in chunky,
// little-endian strips, so a row sets only what differs. The writer and the expected-pixel
// functions read the same spec, and a new field has to be honoured by both where it changes the
// pixels.
struct FixtureSpec {
    int bits = 8;
    quint16 sampleFormat = SAMPLEFORMAT_UINT;
    quint16 photometric = PHOTOMETRIC_RGB;
    Extra extra = Extra::None;
    bool planar = false;
    bool tiled = false;
    bool bigEndian = false;
    quint16 compression = COMPRESSION_NONE;
    quint16 predictor = PREDICTOR_NONE;
    quint16 orientation = ORIENTATION_TOPLEFT;
    // Floats store value / 255 * floatGain + floatOffset.
    double floatGain = 1.0;
    double floatOffset = 0.0;
    // Largest error per channel that the pixel comparison lets through; 0 demands exact values.
    int tolerance = 0;
    QByteArray iccProfile;

    // Doubles as the index of the extra sample, which follows the colours: 3 for RGB, 4 for CMYK,
    // 1 for grey and for a palette index.
    int colourSamples() const {
        switch (photometric) {
        case PHOTOMETRIC_RGB:
            return 3;
        case PHOTOMETRIC_SEPARATED:
            return 4;
        default:
            return 1;
        }
    }
    int samplesPerPixel() const { return colourSamples() + (extra == Extra::None ? 0 : 1); }
    bool hasAlpha() const {
        return extra == Extra::UnassociatedAlpha || extra == Extra::AssociatedAlpha;
    }
    // Full scale, such as 255 for 8 bits or 4095 for 12. A double holds it exactly even at 32
    // bits, where shifting an int would overflow.
    double maxInteger() const { return std::ldexp(1.0, bits) - 1.0; }
};

// A palette index per pixel, all distinct, spread over a 16-bit map.
int paletteIndex(int x, int y) {
    // The largest index is (36 + 22 * 37) * 61 = 51850, inside the 65536 entries of a 16-bit map.
    // With fewer bits writeFixture would index past its colour map, so a palette spec needs 16.
    return (x + y * pictureWidth) * 61;
}

// A nonzero result tells libtiff that the message has been dealt with, so its global handler does
// not print it as well.
int quietTiffMessage(TIFF *, void *, const char *, const char *, va_list) {
    return 1;
}

// The 8-bit value a sample of the reference picture stands for, before it is stored.
int eightBitSource(const FixtureSpec &spec, int x, int y, int sample) {
    const int alpha = referenceValue(x, y, 3);
    if (spec.photometric == PHOTOMETRIC_SEPARATED) {
        // Black stays at 0 in the other rows so that their colours survive; full black ink turns a
        // pixel black whatever its other inks are.
        if (sample == 3) // black ink over the top row only
            return y == 0 ? 255 : 0;
        if (sample < 3)
            return 255 - referenceValue(x, y, sample);
    }
    // The extra sample carries the alpha ramp even when it is Unspecified, so a decoder that
    // wrongly takes it for alpha produces a visibly different picture.
    if (sample >= spec.colourSamples())
        return alpha;
    const int value = referenceValue(x, y, sample);
    // Adding 127 rounds to the nearest integer: value 200 with alpha 100 gives (20000 + 127) / 255
    // = 78.
    return spec.extra == Extra::AssociatedAlpha ? (value * alpha + 127) / 255 : value;
}

// An integer sample of spec.bits standing for the 8-bit source value. A jitter of under half an
// 8-bit step keeps the value's low bytes from repeating its high byte (as v * 257 would), so
// that a byte-order mistake shows.
double quantised(const FixtureSpec &spec, int x, int y, int sample) {
    // Runs from -0.4 to 0.4 in steps of 0.1. At 16 bits a source of 100 with jitter 0.1 becomes
    // 25726 (0x647E) instead of 25700 (0x6464); at 8 bits the rounding below removes the jitter
    // again.
    const double jitter = ((x * 5 + y * 3 + sample) % 9 - 4) * 0.1;
    const double v = eightBitSource(spec, x, y, sample) + jitter;
    // Jitter can push a source of 0 or 255 out of range, as at (0, 0), where channel 0 becomes
    // -0.4, hence the clamp.
    return qBound(0.0, std::round(v * spec.maxInteger() / 255.0), spec.maxInteger());
}

// The number stored for a sample; integers as unsigned bit patterns of spec.bits.
double storedSample(const FixtureSpec &spec, int x, int y, int sample) {
    if (spec.photometric == PHOTOMETRIC_PALETTE && sample == 0)
        return paletteIndex(x, y);
    const int v = eightBitSource(spec, x, y, sample);
    if (spec.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        // Gain and offset apply to the colours alone; alpha is stored in 0..1 whatever they are.
        const bool alpha = sample >= spec.colourSamples();
        return alpha ? v / 255.0 : v / 255.0 * spec.floatGain + spec.floatOffset;
    }
    double q = quantised(spec, x, y, sample);
    // Only the stored number is complemented. expectedChannel works from quantised(), so it
    // expects the grey as it was before this step.
    if (spec.photometric == PHOTOMETRIC_MINISWHITE && sample == 0)
        q = spec.maxInteger() - q;
    // At 8 bits, q = 200 gives (200 + 128) mod 256 = 72, which is 200 - 128, and q = 0 gives 128,
    // the bit pattern of -128.
    if (spec.sampleFormat == SAMPLEFORMAT_INT) // two's complement of q - 2^(bits-1)
        q = std::fmod(q + std::ldexp(1.0, spec.bits - 1), std::ldexp(1.0, spec.bits));
    return q;
}

// The 8-bit value a decoder should produce for a colour or alpha channel of the picture.
int expectedChannel(const FixtureSpec &spec, int x, int y, int channel) {
    if (spec.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        // The expectation is worked out from the stored number. With gain 1.5 and offset -0.25 a
        // source of 100 is stored as about 0.338 and expected as 86, while 255 is stored as 1.25
        // and clamped back to 255.
        const double stored = storedSample(spec, x, y, channel);
        // With gain 4000 and offset -1000, sources 0 and 255 are stored as -1000 and 3000. The
        // picture contains both, so undoing gain and offset equals stretching from minimum to
        // maximum. The gain of a new float row must fall on the proper side of this limit.
        const bool normalised = spec.floatGain > 3.0; // the table's far-out-of-range rows
        const double unit = normalised ? (stored - spec.floatOffset) / spec.floatGain : stored;
        return qBound(0, int(std::lround(unit * 255.0)), 255);
    }
    // Integers: quantised to the depth, then scaled back.
    return int(std::lround(quantised(spec, x, y, channel) * 255.0 / spec.maxInteger()));
}

QRgb expectedPixel(const FixtureSpec &spec, int x, int y) {
    // The map holds each 8-bit colour widened to 16 bits, so the reference values are expected
    // unchanged, with no quantising of the index.
    if (spec.photometric == PHOTOMETRIC_PALETTE)
        return qRgb(referenceValue(x, y, 0), referenceValue(x, y, 1), referenceValue(x, y, 2));
    if (spec.photometric == PHOTOMETRIC_SEPARATED) {
        // In the top row black is 255, so white is 0 and the pixels come out black. Elsewhere
        // black is 0, and 255 minus the ink gives back the reference colour.
        const int white = 255 - expectedChannel(spec, x, y, 3);
        const auto ink = [&](int c) {
            return white * (255 - expectedChannel(spec, x, y, c)) / 255;
        };
        return qRgb(ink(0), ink(1), ink(2));
    }
    const int alpha = spec.hasAlpha() ? expectedChannel(spec, x, y, spec.colourSamples()) : 255;
    if (spec.colourSamples() == 1) {
        const int v = expectedChannel(spec, x, y, 0);
        return qRgba(v, v, v, alpha);
    }
    return qRgba(expectedChannel(spec, x, y, 0), expectedChannel(spec, x, y, 1),
                 expectedChannel(spec, x, y, 2), alpha);
}

// Packs samples of spec.bits each into a row: whole bytes in host order (libtiff swaps them
// for big-endian files), other depths as a bit stream, most significant bit first.
void putSample(uchar *row, quint64 index, const FixtureSpec &spec, double value) {
    // The index counts samples from the start of the row, not pixels. The row must arrive zeroed,
    // because the bit-stream branch at the end only sets bits and never clears them.
    if (spec.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        if (spec.bits == 16) {
            const qfloat16 h{float(value)};
            std::memcpy(row + index * 2, &h, 2);
        } else if (spec.bits == 32) {
            const float f = float(value);
            std::memcpy(row + index * 4, &f, 4);
        } else {
            std::memcpy(row + index * 8, &value, 8);
        }
        return;
    }
    // Room for 32 bits, the deepest integer sample in the table. Signed samples already arrive as
    // unsigned bit patterns, so they need no case of their own.
    const quint32 v = quint32(value);
    switch (spec.bits) {
    case 8:
        row[index] = uchar(v);
        return;
    case 16: {
        const quint16 s = quint16(v);
        std::memcpy(row + index * 2, &s, 2);
        return;
    }
    case 24: {
        // No built-in type has 24 bits, so the three bytes are placed by hand in the host order
        // that memcpy gives the other depths.
        uchar *p = row + index * 3;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        p[0] = uchar(v);
        p[1] = uchar(v >> 8);
        p[2] = uchar(v >> 16);
#else
        p[0] = uchar(v >> 16);
        p[1] = uchar(v >> 8);
        p[2] = uchar(v);
#endif
        return;
    }
    case 32:
        std::memcpy(row + index * 4, &v, 4);
        return;
    default:
        for (int b = 0; b < spec.bits; ++b) {
            // Samples follow one another without gaps and may cross a byte boundary. Sample 1 of a
            // 4-bit row covers bits 4 to 7; for the value 5, b = 1 sets 0x04 and b = 3 sets 0x01.
            const quint64 bit = index * spec.bits + b;
            if (v >> (spec.bits - 1 - b) & 1)
                row[bit / 8] |= uchar(0x80 >> (bit % 8));
        }
    }
}

// Creates or replaces the file, and returns false if it cannot be opened or if a chunk cannot be
// written. The tags are set before any data because libtiff derives chunk sizes and codec setup
// from them.
bool writeFixture(const QString &path, const FixtureSpec &spec) {
    // The options attach the silent handlers to this file alone rather than to the whole process,
    // and are no longer needed once TIFFOpenExt has returned.
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietTiffMessage, nullptr);
    // The letter after w picks the byte order of the file, independent of the host's.
    TIFF *tiff =
        TIFFOpenExt(QFile::encodeName(path).constData(), spec.bigEndian ? "wb" : "wl", options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return false;

    const int spp = spec.samplesPerPixel();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, quint32(pictureWidth));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, quint32(pictureHeight));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, quint16(spec.bits));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, quint16(spp));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, spec.sampleFormat);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                 spec.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, spec.compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, spec.orientation);
    // This tag exists only for codecs that support predictors, such as LZW and deflate. It
    // therefore has to follow the compression tag, which selects the codec, and is left out when
    // no predictor is wanted.
    if (spec.predictor != PREDICTOR_NONE)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, spec.predictor);
    if (spec.extra != Extra::None) {
        const quint16 kind = spec.extra == Extra::UnassociatedAlpha ? EXTRASAMPLE_UNASSALPHA
                             : spec.extra == Extra::AssociatedAlpha ? EXTRASAMPLE_ASSOCALPHA
                                                                    : EXTRASAMPLE_UNSPECIFIED;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, quint16(1), &kind);
    }
    std::vector<quint16> red, green, blue;
    if (spec.photometric == PHOTOMETRIC_PALETTE) {
        const size_t entries = size_t(1) << spec.bits;
        // Entries that no pixel uses get filler values, so a decoder that computes a wrong index
        // lands on a filler colour instead of a plausible black.
        red.assign(entries, 0x1234);
        green.assign(entries, 0x5678);
        blue.assign(entries, 0x9abc);
        for (int y = 0; y < pictureHeight; ++y)
            for (int x = 0; x < pictureWidth; ++x) {
                const int i = paletteIndex(x, y);
                // Multiplying by 257 widens 8 bits to 16 over the full range: 255 becomes 65535
                // and 100 becomes 25700.
                red[i] = quint16(referenceValue(x, y, 0) * 257);
                green[i] = quint16(referenceValue(x, y, 1) * 257);
                blue[i] = quint16(referenceValue(x, y, 2) * 257);
            }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (!spec.iccProfile.isEmpty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, quint32(spec.iccProfile.size()),
                     spec.iccProfile.constData());

    // A strip is as wide as the picture, so the x0 loop below runs once per strip. Tile sides have
    // to be multiples of 16 in TIFF.
    const int chunkWidth = spec.tiled ? 16 : pictureWidth;
    const int chunkHeight = spec.tiled ? 16 : 5;
    if (spec.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, quint32(chunkWidth));
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, quint32(chunkHeight));
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, quint32(chunkHeight));
    }
    const bool bottomUp = spec.orientation == ORIENTATION_BOTLEFT;
    // A planar file stores one sample per pixel in a chunk and goes through all chunks again for
    // each plane; a chunky file stores all samples of a pixel together in a single pass.
    const int samplesInChunk = spec.planar ? 1 : spp;
    // Each row starts on a byte boundary: 37 grey samples of 12 bits make 444 bits, which take 56
    // bytes and leave 4 bits unused.
    const size_t rowBytes = (size_t(chunkWidth) * samplesInChunk * spec.bits + 7) / 8;
    bool ok = true;
    for (int plane = 0; plane < (spec.planar ? spp : 1); ++plane) {
        for (int y0 = 0; y0 < pictureHeight; y0 += chunkHeight) {
            for (int x0 = 0; x0 < pictureWidth; x0 += chunkWidth) {
                // Edge tiles keep their full size, with zeros outside the picture, while the last
                // strip is cut to the rows that remain, here 3.
                const int rows = spec.tiled ? chunkHeight : qMin(chunkHeight, pictureHeight - y0);
                std::vector<uchar> chunk(rowBytes * rows, 0);
                for (int r = 0; r < rows; ++r) {
                    const int storedRow = y0 + r;
                    if (storedRow >= pictureHeight)
                        break;
                    // In a bottom-up file stored row 0 holds picture row 22. A decoder that
                    // honours the orientation thus returns the same picture as for a top-down
                    // file, and the expectations need no flip.
                    const int y = bottomUp ? pictureHeight - 1 - storedRow : storedRow;
                    for (int c = 0; c < chunkWidth && x0 + c < pictureWidth; ++c)
                        for (int s = 0; s < samplesInChunk; ++s) {
                            const int sample = spec.planar ? plane : s;
                            putSample(chunk.data() + r * rowBytes, quint64(c) * samplesInChunk + s,
                                      spec, storedSample(spec, x0 + c, y, sample));
                        }
                }
                // A write returns the number of bytes it took, or -1 on failure, so comparing with
                // this size turns ok false in either case. The loops still go on to the remaining
                // chunks.
                const tmsize_t size = tmsize_t(chunk.size());
                if (spec.tiled)
                    ok &= TIFFWriteEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, plane),
                                               chunk.data(), size) == size;
                else
                    ok &= TIFFWriteEncodedStrip(tiff, TIFFComputeStrip(tiff, y0, plane),
                                                chunk.data(), size) == size;
            }
        }
    }
    // Closing writes out the directory, so the file can be read only after this.
    TIFFClose(tiff);
    return ok;
}

// Width and height of the first directory, as libtiff reads them.
QSize declaredSize(const QString &path) {
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietTiffMessage, nullptr);
    TIFF *tiff = TIFFOpenExt(QFile::encodeName(path).constData(), "r", options);
    TIFFOpenOptionsFree(options);
    // The invalid size returned here has sides of -1, so it equals the size of no image, not even
    // a null one, and a comparison with it fails.
    if (!tiff)
        return {};
    quint32 width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFClose(tiff);
    return QSize(int(width), int(height));
}

// Calls the handler directly, so Qt's plugin lookup cannot pass the data to another reader. The
// device must already be open for reading.
bool decode(QIODevice *device, QImage *image) {
    TiffFallbackHandler handler;
    handler.setDevice(device);
    return handler.read(image);
}

bool decodeFile(const QString &path, QImage *image) {
    QFile file(path);
    // A file that cannot be opened counts as a failed decode and leaves the image untouched.
    return file.open(QIODevice::ReadOnly) && decode(&file, image);
}

// Largest per-channel difference and mean absolute difference, both premultiplied so that the
// colour of invisible pixels does not count.
struct Difference {
    int largest = 0;
    double mean = 0.0;
};

// Premultiplying makes two fully transparent pixels equal whatever their colours. The loops follow
// the size of the first image, so the second must be at least as large, and neither may be empty
// because the mean divides by the pixel count.
Difference compareImages(const QImage &a, const QImage &b) {
    const QImage left = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Difference d;
    double sum = 0.0;
    for (int y = 0; y < left.height(); ++y) {
        const auto *l = reinterpret_cast<const QRgb *>(left.constScanLine(y));
        const auto *r = reinterpret_cast<const QRgb *>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x) {
            const int diffs[] = {qRed(l[x]) - qRed(r[x]), qGreen(l[x]) - qGreen(r[x]),
                                 qBlue(l[x]) - qBlue(r[x]), qAlpha(l[x]) - qAlpha(r[x])};
            for (int v : diffs) {
                d.largest = qMax(d.largest, std::abs(v));
                sum += std::abs(v);
            }
        }
    }
    // The four channels weigh the same. One channel off by 255 in a single pixel of a 37 x 23
    // picture adds 255 / 3404, about 0.075, so the mean hides local errors that the largest
    // difference reveals.
    d.mean = sum / (4.0 * left.width() * left.height());
    return d;
}

// Spread of grey levels: a decoder that fills a picture with one colour scores 0.
double luminanceSpread(const QImage &image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0.0, squares = 0.0;
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            const double v = grey.constScanLine(y)[x];
            sum += v;
            squares += v * v;
        }
    const double n = double(grey.width()) * grey.height();
    // This is the standard deviation, as the mean of the squares less the square of the mean: half
    // the pixels at 10 and half at 30 give 500 - 400 = 100, so 10. The bound at 0 keeps rounding
    // in a flat picture from handing sqrt a negative number.
    return std::sqrt(qMax(0.0, squares / n - (sum / n) * (sum / n)));
}

// Redirects file descriptor 2 into a temporary file while alive.
class StderrCapture {
public:
    explicit StderrCapture(const QString &path) : m_path(path) {
        // Text buffered before the capture belongs to the real stderr, so it is flushed before the
        // descriptor changes.
        std::fflush(stderr);
        // Working on the descriptor also catches output that C libraries write without going
        // through Qt. The duplicate remembers the old target for restore().
        m_saved = ::dup(2);
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Covers a test that returns early from a failed check without reaching finish().
    ~StderrCapture() { restore(); }
    // Restoring first flushes stderr into the file before it is read. If the file cannot be read
    // back, the non-empty text makes the callers' isEmpty() checks fail instead of passing for
    // silence.
    QByteArray finish() {
        restore();
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

private:
    // May run twice, from finish() and again from the destructor. An m_saved of -1 marks the work
    // as done, so the second run closes no descriptor again.
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};

// A missing or empty folder gives an empty list rather than an error, which is why initTestCase
// checks for it first. Sorting by name keeps the order of the test rows stable.
QStringList corpusFiles(const QString &kind) {
    const QDir dir(QStringLiteral(CORPUS_DIR "/") + kind + QStringLiteral("/tif"));
    QStringList paths;
    for (const QString &name : dir.entryList({QStringLiteral("*.tif")}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

// A little-endian TIFF of one directory and no pixel data, declaring width x height.
QByteArray bareHeader(quint32 width, quint32 height, quint16 compression, quint32 tileSide = 0) {
    struct Entry {
        quint16 tag, type;
        quint32 value;
    };
    // Strips and tiles both end up with 9 entries, so the result is 4 + 4 + 4 + 2 + 9 * 12 + 4 =
    // 126 bytes, whatever size it declares.
    QList<Entry> entries = {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, width},
                            {TIFFTAG_IMAGELENGTH, TIFF_LONG, height},
                            {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 8},
                            {TIFFTAG_COMPRESSION, TIFF_SHORT, compression},
                            {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISBLACK}};
    if (tileSide) {
        entries += {{TIFFTAG_TILEWIDTH, TIFF_LONG, tileSide},
                    {TIFFTAG_TILELENGTH, TIFF_LONG, tileSide},
                    {TIFFTAG_TILEOFFSETS, TIFF_LONG, 8},
                    {TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, 4}};
    } else {
        // One strip holds all rows and points at the 4 bytes after the header, far too few for the
        // sizes declared by the tests.
        entries += {{TIFFTAG_STRIPOFFSETS, TIFF_LONG, 8},
                    {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1},
                    {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, height},
                    {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 4}};
    }
    // TIFF wants directory entries in ascending tag order; sorting lets the lists above be
    // extended in any order.
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    // The length is given because a QByteArray made from the bare literal would stop at the NUL
    // and lose the fourth byte.
    QByteArray bytes("II*\0", 4);
    const auto put16 = [&bytes](quint16 v) { bytes.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto put32 = [&](quint32 v) {
        put16(quint16(v & 0xffff));
        put16(quint16(v >> 16));
    };
    put32(12); // directory after 4 bytes of "pixel data"
    put32(0);
    put16(quint16(entries.size()));
    for (const Entry &e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(1);
        // A value narrower than the entry's four-byte field sits in its first two bytes, so a
        // SHORT is followed by two zero bytes.
        if (e.type == TIFF_SHORT) {
            put16(quint16(e.value));
            put16(0);
        } else {
            put32(e.value);
        }
    }
    // A next-directory offset of 0 ends the chain.
    put32(0);
    return bytes;
}

// The colour of pixel (x, y) in the chunked fixtures below.
QRgb chunkedPixel(int x, int y) {
    // Red depends only on the column and green only on the row, up to 216 and 220. No two pixels
    // are alike, so a misplaced tile or row shows.
    return qRgb(x * 6, y * 10, 128);
}

struct ChunkedSpec {
    bool tiled = true;
    int side = 16; // tile side, or rows per strip
    bool deflate = false;
    int padding = 0; // bytes each declared byte count exceeds its chunk's data by
};

// A little-endian 8-bit RGB TIFF of pictureWidth x pictureHeight, written by hand as some
// writers do: each strip's or tile's byte count is its data plus the padding, and the padding
// bytes are present in the file after the data.
QByteArray chunkedTiff(const ChunkedSpec &spec) {
    // The parts are the 8-byte header, the chunks with their padding, the bits-per-sample values,
    // the offset and count arrays, and the directory. Each offset is taken from the current size
    // of bytes, so a part has to be appended just when its offset is recorded.
    const int chunkWidth = spec.tiled ? spec.side : pictureWidth;
    QList<QByteArray> chunks;
    for (int y0 = 0; y0 < pictureHeight; y0 += spec.side)
        for (int x0 = 0; x0 < pictureWidth; x0 += chunkWidth) {
            // Raw tiles of side 16 hold 16 * 16 * 3 = 768 bytes each, with zeros outside the
            // picture; strips of 5 rows hold 555 bytes, and the last one, with 3 rows, 333.
            const int rows = spec.tiled ? spec.side : qMin(spec.side, pictureHeight - y0);
            QByteArray data(rows * chunkWidth * 3, '\0');
            for (int r = 0; r < rows && y0 + r < pictureHeight; ++r)
                for (int c = 0; c < chunkWidth && x0 + c < pictureWidth; ++c) {
                    const QRgb p = chunkedPixel(x0 + c, y0 + r);
                    char *at = data.data() + (r * chunkWidth + c) * 3;
                    at[0] = char(qRed(p));
                    at[1] = char(qGreen(p));
                    at[2] = char(qBlue(p));
                }
            if (spec.deflate) {
                // compressBound gives room for the worst case. compress then sets size to the
                // length really used, and the buffer is cut to it so that no slack enters the file
                // unannounced.
                QByteArray packed(int(compressBound(uLong(data.size()))), '\0');
                uLongf size = uLongf(packed.size());
                compress(reinterpret_cast<Bytef *>(packed.data()), &size,
                         reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()));
                data = packed.left(qsizetype(size));
            }
            chunks << data;
        }

    QByteArray bytes("II*\0\0\0\0\0", 8); // the directory's offset is filled in last
    const auto put16 = [&bytes](quint16 v) { bytes.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto put32 = [&](quint32 v) {
        put16(quint16(v & 0xffff));
        put16(quint16(v >> 16));
    };
    QList<quint32> offsets, counts;
    for (const QByteArray &chunk : chunks) {
        offsets << quint32(bytes.size());
        // The count covers data and padding, and the next chunk starts after both: raw 16-pixel
        // tiles with 5000 spare bytes begin at 8, 5776 and so on.
        counts << quint32(chunk.size() + spec.padding);
        bytes += chunk + QByteArray(spec.padding, '\0');
    }
    const auto putArray = [&](const QList<quint32> &values) {
        const quint32 at = quint32(bytes.size());
        for (quint32 v : values)
            put32(v);
        return at;
    };
    // Three SHORTs take 6 bytes and do not fit the four-byte field of a directory entry, so they
    // are stored here and the entry refers to them.
    const quint32 bitsAt = quint32(bytes.size());
    put16(8);
    put16(8);
    put16(8);
    const quint32 offsetsAt = putArray(offsets);
    const quint32 countsAt = putArray(counts);
    const quint32 n = quint32(chunks.size());

    struct Entry {
        quint16 tag, type;
        quint32 count, value;
    };
    QList<Entry> entries = {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, quint32(pictureWidth)},
                            {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, quint32(pictureHeight)},
                            {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 3, bitsAt},
                            {TIFFTAG_COMPRESSION, TIFF_SHORT, 1,
                             quint32(spec.deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE)},
                            {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_RGB},
                            {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 3},
                            {TIFFTAG_PLANARCONFIG, TIFF_SHORT, 1, PLANARCONFIG_CONTIG}};
    // A single LONG fits the entry, and TIFF then takes the field as the value itself. Only with
    // two or more chunks does it hold the offset of an array.
    if (spec.tiled)
        entries += {{TIFFTAG_TILEWIDTH, TIFF_LONG, 1, quint32(spec.side)},
                    {TIFFTAG_TILELENGTH, TIFF_LONG, 1, quint32(spec.side)},
                    {TIFFTAG_TILEOFFSETS, TIFF_LONG, n, n == 1 ? offsets[0] : offsetsAt},
                    {TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, n, n == 1 ? counts[0] : countsAt}};
    else
        entries += {{TIFFTAG_STRIPOFFSETS, TIFF_LONG, n, n == 1 ? offsets[0] : offsetsAt},
                    {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, quint32(spec.side)},
                    {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, n, n == 1 ? counts[0] : countsAt}};
    // The sort is needed here: the strip tags 273, 278 and 279 are appended after the planar
    // configuration tag, 284.
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    // The directory has to start at an even offset. The strips with 5000 spare bytes bring the
    // size to 27607, so one byte is added.
    if (bytes.size() % 2)
        bytes += '\0';
    const quint32 directoryAt = quint32(bytes.size());
    put16(quint16(entries.size()));
    for (const Entry &e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        // Only a lone SHORT is stored in place. The bits-per-sample entry is also of type SHORT
        // but has a count of 3, so its field is a four-byte offset.
        if (e.type == TIFF_SHORT && e.count == 1) {
            put16(quint16(e.value));
            put16(0);
        } else {
            put32(e.value);
        }
    }
    put32(0);
    // Lowest byte first, to match the II mark: a directory at 27608 (0x6BD8) is written as D8 6B
    // 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = char(directoryAt >> (8 * i));
    return bytes;
}

} // namespace

// Test columns of these types need the declarations. The macro specialises a template in the
// global namespace, so both stand outside the unnamed namespace that holds the types.
Q_DECLARE_METATYPE(FixtureSpec)
Q_DECLARE_METATYPE(ChunkedSpec)

class TestTiff : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recognisesTiffHeaders_data();
    void recognisesTiffHeaders();
    void decodesGeneratedFixture_data();
    void decodesGeneratedFixture();
    void embeddedProfileBecomesColourSpace_data();
    void embeddedProfileBecomesColourSpace();
    void decodesValidCorpusFile_data();
    void decodesValidCorpusFile();
    void siblingCorpusFilesAgree_data();
    void siblingCorpusFilesAgree();
    void brokenCorpusFileFailsCleanly_data();
    void brokenCorpusFileFailsCleanly();
    void truncatedCorpusFilesAreHarmless();
    void hugeDeclaredSizeFailsCleanly_data();
    void hugeDeclaredSizeFailsCleanly();
    void generousByteCountsDecode_data();
    void generousByteCountsDecode();

private:
    // Tests reuse fixed names such as fixture.tif in here and overwrite the file for each row,
    // which works because Qt Test runs rows one after another.
    QTemporaryDir m_dir;
};

// The corpus is part of the sources: a checkout without it is broken, not a reason to skip.
void TestTiff::initTestCase() {
    // When initTestCase fails, Qt Test runs none of the other test functions.
    for (const QString &kind : {QStringLiteral("valid"), QStringLiteral("broken")})
        QVERIFY2(
            !corpusFiles(kind).isEmpty(),
            qPrintable(QStringLiteral("no TIFF files in the corpus at " CORPUS_DIR "/") + kind));
}

void TestTiff::recognisesTiffHeaders_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("accepted");
    // The version number, 42 ('*') or 43 ('+'), is a 16-bit value in the file's own byte order, so
    // the NUL follows it after II and precedes it after MM.
    QTest::newRow("little-endian TIFF is recognised") << QByteArray("II*\0rest", 8) << true;
    QTest::newRow("big-endian TIFF is recognised") << QByteArray("MM\0*rest", 8) << true;
    QTest::newRow("little-endian BigTIFF is recognised") << QByteArray("II+\0rest", 8) << true;
    QTest::newRow("big-endian BigTIFF is recognised") << QByteArray("MM\0+rest", 8) << true;
    QTest::newRow("mixed byte-order marks are refused") << QByteArray("IM*\0rest", 8) << false;
    QTest::newRow("a PNG signature is refused") << QByteArray("\x89PNG\r\n\x1a\n", 8) << false;
    QTest::newRow("three bytes are too short") << QByteArray("II*", 3) << false;
}

void TestTiff::recognisesTiffHeaders() {
    QFETCH(QByteArray, head);
    QFETCH(bool, accepted);
    QBuffer buffer(&head);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(TiffFallbackHandler::canRead(&buffer), accepted);
    TiffFallbackHandler handler;
    handler.setDevice(&buffer);
    QCOMPARE(handler.canRead(), accepted);
    // Detection may only peek: whichever reader comes next expects to start at the first byte.
    QCOMPARE(buffer.pos(), 0);
}

void TestTiff::decodesGeneratedFixture_data() {
    QTest::addColumn<FixtureSpec>("spec");
    const auto row = [](const char *name, FixtureSpec spec) { QTest::newRow(name) << spec; };
    const auto grey = [](int bits, quint16 format = SAMPLEFORMAT_UINT) {
        FixtureSpec s;
        s.bits = bits;
        s.sampleFormat = format;
        s.photometric = PHOTOMETRIC_MINISBLACK;
        return s;
    };
    const auto rgb = [](int bits, quint16 format = SAMPLEFORMAT_UINT) {
        FixtureSpec s;
        s.bits = bits;
        s.sampleFormat = format;
        return s;
    };
    // Takes the spec by value, so a row changes its own copy and leaves the base as it was.
    const auto with = [](FixtureSpec s, auto change) {
        change(s);
        return s;
    };

    row("8-bit RGB strips, LZW, through libtiff's RGBA reader",
        with(rgb(8), [](FixtureSpec &s) { s.compression = COMPRESSION_LZW; }));
    row("8-bit grey, min-is-white, is inverted back",
        with(grey(8), [](FixtureSpec &s) { s.photometric = PHOTOMETRIC_MINISWHITE; }));
    // Expected alpha is 255 here although the file stores a ramp in the fourth sample.
    row("8-bit RGB with an unspecified extra sample stays opaque",
        with(rgb(8), [](FixtureSpec &s) { s.extra = Extra::Unspecified; }));
    row("8-bit RGBA, unassociated alpha, keeps straight alpha",
        with(rgb(8), [](FixtureSpec &s) { s.extra = Extra::UnassociatedAlpha; }));
    row("4-bit grey with alpha, bit-packed, planar tiles", with(grey(4), [](FixtureSpec &s) {
            s.extra = Extra::UnassociatedAlpha;
            s.planar = true;
            s.tiled = true;
        }));
    // A row of 444 bits ends in the middle of a byte, so a decoder that lets rows run on without
    // padding goes wrong from the second row.
    row("12-bit grey, packed strips", grey(12));
    row("12-bit grey, min-is-white, stored bottom-up", with(grey(12), [](FixtureSpec &s) {
            s.photometric = PHOTOMETRIC_MINISWHITE;
            s.orientation = ORIENTATION_BOTLEFT;
        }));
    // Packed 12-bit samples are a bit stream, which libtiff does not swap, so the pixel data must
    // be read the same way in either byte order.
    row("12-bit RGB, planar tiles, big-endian", with(rgb(12), [](FixtureSpec &s) {
            s.planar = true;
            s.tiled = true;
            s.bigEndian = true;
        }));
    row("16-bit RGB, planar tiles, deflate with predictor", with(rgb(16), [](FixtureSpec &s) {
            s.planar = true;
            s.tiled = true;
            s.compression = COMPRESSION_ADOBE_DEFLATE;
            s.predictor = PREDICTOR_HORIZONTAL;
        }));
    // The decoder returns straight alpha and the comparison premultiplies it again. That round
    // trip can cost a step, hence the tolerance.
    row("16-bit RGBA, associated alpha, big-endian strips", with(rgb(16), [](FixtureSpec &s) {
            s.extra = Extra::AssociatedAlpha;
            s.bigEndian = true;
            s.tolerance = 1;
        }));
    // Starts from the grey spec because a palette picture also stores a single sample per pixel.
    row("16-bit palette looks its colours up in the 16-bit map",
        with(grey(16), [](FixtureSpec &s) { s.photometric = PHOTOMETRIC_PALETTE; }));
    row("16-bit CMYK, planar, by the naive ink formula", with(rgb(16), [](FixtureSpec &s) {
            s.photometric = PHOTOMETRIC_SEPARATED;
            s.planar = true;
        }));
    row("24-bit RGB, big-endian strips", with(rgb(24), [](FixtureSpec &s) { s.bigEndian = true; }));
    row("32-bit unsigned RGB, big-endian tiles, LZW", with(rgb(32), [](FixtureSpec &s) {
            s.tiled = true;
            s.bigEndian = true;
            s.compression = COMPRESSION_LZW;
        }));
    row("32-bit unsigned RGBA, planar strips", with(rgb(32), [](FixtureSpec &s) {
            s.planar = true;
            s.extra = Extra::UnassociatedAlpha;
        }));
    row("8-bit signed grey is offset to unsigned", grey(8, SAMPLEFORMAT_INT));
    row("32-bit signed grey, big-endian tiles",
        with(grey(32, SAMPLEFORMAT_INT), [](FixtureSpec &s) {
            s.tiled = true;
            s.bigEndian = true;
        }));
    row("float32 grey within 0..1", grey(32, SAMPLEFORMAT_IEEEFP));
    row("float32 RGB a little outside 0..1 is clamped",
        with(rgb(32, SAMPLEFORMAT_IEEEFP), [](FixtureSpec &s) {
            s.floatGain = 1.5;
            s.floatOffset = -0.25;
        }));
    row("float32 RGB far outside 0..1 is stretched from its minimum to its maximum",
        with(rgb(32, SAMPLEFORMAT_IEEEFP), [](FixtureSpec &s) {
            s.floatGain = 4000.0;
            s.floatOffset = -1000.0;
            s.tolerance = 1;
        }));
    // Little-endian: libtiff 4.5 writes big-endian files with this predictor wrongly.
    row("float32 RGBA, deflate with the floating-point predictor",
        with(rgb(32, SAMPLEFORMAT_IEEEFP), [](FixtureSpec &s) {
            s.extra = Extra::UnassociatedAlpha;
            s.compression = COMPRESSION_ADOBE_DEFLATE;
            s.predictor = PREDICTOR_FLOATINGPOINT;
        }));
    // A half float rounds the stored value, while the expectation is computed in double precision,
    // so one step of difference is allowed.
    row("float16 RGB, planar tiles", with(rgb(16, SAMPLEFORMAT_IEEEFP), [](FixtureSpec &s) {
            s.planar = true;
            s.tiled = true;
            s.tolerance = 1;
        }));
    row("float64 grey tiles, big-endian", with(grey(64, SAMPLEFORMAT_IEEEFP), [](FixtureSpec &s) {
            s.tiled = true;
            s.bigEndian = true;
        }));
}

void TestTiff::decodesGeneratedFixture() {
    QFETCH(FixtureSpec, spec);
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("fixture.tif"));
    QVERIFY(writeFixture(path, spec));

    QImage image;
    QVERIFY(decodeFile(path, &image));
    QCOMPARE(image.size(), QSize(pictureWidth, pictureHeight));
    // A palette file has one sample per pixel too, but its map yields colours, so it is expected
    // as RGB32.
    const bool greyOutput = spec.colourSamples() == 1 && spec.photometric != PHOTOMETRIC_PALETTE;
    const QImage::Format expectedFormat = spec.hasAlpha() ? QImage::Format_ARGB32
                                          : greyOutput    ? QImage::Format_Grayscale8
                                                          : QImage::Format_RGB32;
    QCOMPARE(image.format(), expectedFormat);

    // Associated alpha is compared premultiplied, as it was stored.
    const bool premultiplied = spec.extra == Extra::AssociatedAlpha;
    const QImage actual = image.convertToFormat(premultiplied ? QImage::Format_ARGB32_Premultiplied
                                                              : QImage::Format_ARGB32);
    for (int y = 0; y < pictureHeight; ++y) {
        for (int x = 0; x < pictureWidth; ++x) {
            QRgb want = expectedPixel(spec, x, y);
            // eightBitSource has already multiplied the colours by alpha, so they can be held
            // directly against the premultiplied image; only alpha is kept from expectedPixel.
            if (premultiplied)
                want = qRgba(eightBitSource(spec, x, y, 0), eightBitSource(spec, x, y, 1),
                             eightBitSource(spec, x, y, 2), qAlpha(want));
            const QRgb got = actual.pixel(x, y);
            const int worst = qMax(
                qMax(std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want))),
                qMax(std::abs(qBlue(got) - qBlue(want)), std::abs(qAlpha(got) - qAlpha(want))));
            // The worst of the four channels decides. QFAIL returns from the function, so only the
            // first bad pixel is reported, in AARRGGBB hex.
            if (worst > spec.tolerance)
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): got %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(got, 8, 16, QLatin1Char('0'))
                                     .arg(want, 8, 16, QLatin1Char('0'))));
        }
    }
}

void TestTiff::embeddedProfileBecomesColourSpace_data() {
    QTest::addColumn<FixtureSpec>("spec");
    QTest::addColumn<bool>("tagged");
    FixtureSpec plain;
    FixtureSpec adobe;
    adobe.iccProfile = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    // Copied after the profile is set, so both files carry the same one and differ only in depth
    // and alpha.
    FixtureSpec deep = adobe;
    deep.bits = 12;
    deep.extra = Extra::UnassociatedAlpha;
    QTest::newRow("an untagged file has no colour space") << plain << false;
    QTest::newRow("a profile read through libtiff's RGBA reader") << adobe << true;
    QTest::newRow("a profile read through our own sample reader") << deep << true;
}

void TestTiff::embeddedProfileBecomesColourSpace() {
    QFETCH(FixtureSpec, spec);
    QFETCH(bool, tagged);
    const QString path = m_dir.filePath(QStringLiteral("profile.tif"));
    QVERIFY(writeFixture(path, spec));
    QImage image;
    QVERIFY(decodeFile(path, &image));
    QCOMPARE(image.colorSpace().isValid(), tagged);
    if (tagged)
        QCOMPARE(image.colorSpace(), QColorSpace(QColorSpace::AdobeRgb));
    // Tagging only: the pixels are not converted.
    QCOMPARE(image.pixel(pictureWidth - 1, 0) & 0xffffff,
             qRgb(255, 0, referenceValue(pictureWidth - 1, 0, 2)) & 0xffffff);
}

void TestTiff::decodesValidCorpusFile_data() {
    QTest::addColumn<QString>("path");
    const QStringList files = corpusFiles(QStringLiteral("valid"));
    for (const QString &path : files)
        QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
}

void TestTiff::decodesValidCorpusFile() {
    QFETCH(QString, path);
    const QString name = QFileInfo(path).fileName();
    QImage ours;
    QVERIFY(decodeFile(path, &ours));

    QCOMPARE(ours.size(), declaredSize(path));
    // The result is null if Qt has no TIFF plugin or cannot decode the file. The test then falls
    // back on the weaker check that the picture is not nearly one flat colour.
    const QImage qt = QImageReader(path, "tiff").read();
    // Qt reads the alpha plane of this planar 16-bit file wrongly (nearly all white); its chunky
    // twin agrees with us, which siblingCorpusFilesAgree checks.
    const bool qtWrong = name == QLatin1String("tiff_strip_planar_16bit_RGBa.tif");
    if (!qt.isNull() && !qtWrong) {
        const Difference d = compareImages(ours, qt);
        QVERIFY2(d.largest <= 1, qPrintable(QStringLiteral("largest difference from Qt %1, mean %2")
                                                .arg(d.largest)
                                                .arg(d.mean)));
        return;
    }
    // 12bit.cropped.tif holds values 0..30 of 4095: near-black is its honest picture.
    const double minimumSpread = name == QLatin1String("12bit.cropped.tif") ? 0.1 : 10.0;
    // Scaled to 8 bits, 30 of 4095 is about 2, so that file could not reach a spread of 10.
    QVERIFY2(luminanceSpread(ours) > minimumSpread,
             qPrintable(QStringLiteral("spread %1").arg(luminanceSpread(ours))));
}

void TestTiff::siblingCorpusFilesAgree_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sibling");
    QTest::addColumn<double>("meanTolerance");
    // The tolerance applies to the mean over all channels. At 0.0 every premultiplied channel has
    // to be equal, since a single difference lifts the mean above zero.
    QTest::newRow("32-bit integer RGB matches the 8-bit original")
        << "hopper_unknown_pixel_mode.tif"
        << "hopper.tif" << 0.5;
    QTest::newRow("tiled 16-bit RGB matches tiled planar 16-bit RGB")
        << "tiff_16bit_RGB.tif"
        << "tiff_tiled_planar_16bit_RGB.tif" << 0.0;
    QTest::newRow("planar 16-bit RGBA matches chunky 16-bit RGBA")
        << "tiff_strip_planar_16bit_RGBa.tif"
        << "tiff_16bit_RGBa.tif" << 0.0;
    QTest::newRow("16-bit CMYK matches its 8-bit JPEG twin within JPEG loss")
        << "tiff_strip_cmyk_16l_jpeg.tif"
        << "tiff_strip_cmyk_jpeg.tif" << 3.0;
}

void TestTiff::siblingCorpusFilesAgree() {
    QFETCH(QString, file);
    QFETCH(QString, sibling);
    QFETCH(double, meanTolerance);
    const QString dir = QStringLiteral(CORPUS_DIR "/valid/tif/");
    QImage ours, theirs;
    QVERIFY(decodeFile(dir + file, &ours));
    QVERIFY(decodeFile(dir + sibling, &theirs));
    // compareImages does not check sizes itself, so they have to match before it is called.
    QCOMPARE(ours.size(), theirs.size());
    const Difference d = compareImages(ours, theirs);
    QVERIFY2(
        d.mean <= meanTolerance,
        qPrintable(QStringLiteral("mean difference %1, largest %2").arg(d.mean).arg(d.largest)));
}

void TestTiff::brokenCorpusFileFailsCleanly_data() {
    QTest::addColumn<QString>("path");
    const QStringList files = corpusFiles(QStringLiteral("broken"));
    for (const QString &path : files)
        QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
}

void TestTiff::brokenCorpusFileFailsCleanly() {
    QFETCH(QString, path);
    const QImage sentinel(3, 2, QImage::Format_RGB32);
    // The copy shares its data and cache key with the sentinel. Writing to it or replacing it
    // changes the key, so an equal key shows that a failed read left the caller's image alone.
    QImage image = sentinel;
    StderrCapture capture(m_dir.filePath(QStringLiteral("stderr.txt")));
    const bool ok = decodeFile(path, &image);
    // Ends the capture before the checks, which is also what makes the printed text available as
    // their failure message.
    const QByteArray printed = capture.finish();
    QVERIFY2(printed.isEmpty(), printed.constData());
    if (!ok) {
        QCOMPARE(image.cacheKey(), sentinel.cacheKey()); // left alone
        return;
    }
    // A damaged file is allowed to decode, but then the picture must have the full size its
    // directory declares.
    QCOMPARE(image.size(), declaredSize(path));
}

void TestTiff::truncatedCorpusFilesAreHarmless() {
    const QStringList files =
        corpusFiles(QStringLiteral("valid")) + corpusFiles(QStringLiteral("broken"));
    QVERIFY(!files.isEmpty());
    StderrCapture capture(m_dir.filePath(QStringLiteral("stderr.txt")));
    for (const QString &path : files) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        QImage full;
        // The whole file is decoded once to learn the right size. Where that fails there is
        // nothing to compare with, and the cut versions only have to get through without a crash
        // or printed output.
        const bool fullOk = decodeFile(path, &full);
        for (int tenth = 1; tenth < 10; ++tenth) {
            // Cuts the file to 10% up to 90% of its length: 1000 bytes give parts of 100, 200 and
            // so on to 900.
            QByteArray part = whole.left(whole.size() * tenth / 10);
            QBuffer buffer(&part);
            QVERIFY(buffer.open(QIODevice::ReadOnly));
            QImage image;
            // A damaged strip fails the read, but data missing from a strip's end may not be
            // noticed by its codec: then the picture is whole-sized.
            if (decode(&buffer, &image) && fullOk)
                QVERIFY2(image.size() == full.size(), qPrintable(path));
        }
    }
    // One capture spans all files and cuts, so a message here does not say which of them caused
    // it.
    const QByteArray printed = capture.finish();
    QVERIFY2(printed.isEmpty(), printed.constData());
}

void TestTiff::hugeDeclaredSizeFailsCleanly_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("limitMb");
    // At one byte per pixel this declares 10,000,000,000 bytes, more than 32 bits can count.
    const QByteArray raw = bareHeader(100000, 100000, COMPRESSION_NONE);
    const QByteArray lzw = bareHeader(100000, 100000, COMPRESSION_LZW);
    QTest::newRow("100000 x 100000 raw, under the default limit") << raw << 128;
    QTest::newRow("100000 x 100000 raw, with no limit") << raw << 0;
    QTest::newRow("100000 x 100000 LZW, with no limit") << lzw << 0;
    // 900,000,000 bytes still fit a signed 32-bit size, so this row has to fail without any
    // overflow to give it away.
    QTest::newRow("30000 x 30000 raw in a few bytes, with no limit")
        << bareHeader(30000, 30000, COMPRESSION_NONE) << 0;
    // The image is tiny, but its only tile covers 65536 * 65536 = 4,294,967,296 bytes, which would
    // wrap to 0 in 32 bits.
    QTest::newRow("a 16 x 16 LZW image in one 65536-pixel-square tile, with no limit")
        << bareHeader(16, 16, COMPRESSION_LZW, 65536) << 0;
}

void TestTiff::hugeDeclaredSizeFailsCleanly() {
    QFETCH(QByteArray, file);
    QFETCH(int, limitMb);
    // Guards the premise of the test: the file holds next to no data for the size it declares.
    QVERIFY(file.size() < 200);
    AllocationLimitScope limit(limitMb);
    QBuffer buffer(&file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const QImage sentinel(3, 2, QImage::Format_RGB32);
    QImage image = sentinel;
    QVERIFY(!decode(&buffer, &image));
    QCOMPARE(image.cacheKey(), sentinel.cacheKey());
}

void TestTiff::generousByteCountsDecode_data() {
    QTest::addColumn<ChunkedSpec>("spec");
    const auto spec = [](bool tiled, int side, bool deflate, int padding) {
        ChunkedSpec s;
        s.tiled = tiled;
        s.side = side;
        s.deflate = deflate;
        s.padding = padding;
        return s;
    };
    // Each tile is 768 bytes.
    QTest::newRow("raw 16 x 16 tiles, counts exact but not a multiple of 1024 bytes")
        << spec(true, 16, false, 0);
    // Each tile is 3072 bytes with a declared count of 3088, and the picture takes two of them
    // side by side.
    QTest::newRow("raw 32 x 32 tiles, each count 16 bytes more than the tile")
        << spec(true, 32, false, 16);
    QTest::newRow("raw 16 x 16 tiles, each count 5000 bytes more than the tile")
        << spec(true, 16, false, 5000);
    QTest::newRow("raw strips, each count 5000 bytes more than the strip")
        << spec(false, 5, false, 5000);
    // The spare bytes lie after the end of each deflate stream but inside the declared count, so
    // the count overstates the compressed data.
    QTest::newRow("deflate tiles followed by 100 spare bytes each") << spec(true, 16, true, 100);
}

void TestTiff::generousByteCountsDecode() {
    QFETCH(ChunkedSpec, spec);
    const QString path = m_dir.filePath(QStringLiteral("generous.tif"));
    QVERIFY(writeBytes(path, chunkedTiff(spec)));
    QImage image;
    try {
        // Unlike the other tests this one loads by path through the codec manager. A thrown error
        // is turned into a test failure carrying its message.
        image = TBitmapCodecManager::LoadFromFile(path);
    } catch (const std::exception &error) {
        QFAIL(error.what());
    }
    QCOMPARE(image.size(), QSize(pictureWidth, pictureHeight));
    // Raw and deflate data are both lossless, so the pixels must match exactly, including the
    // opaque alpha that qRgb sets.
    for (int y = 0; y < pictureHeight; ++y)
        for (int x = 0; x < pictureWidth; ++x)
            if (image.pixel(x, y) != chunkedPixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2): got %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(image.pixel(x, y), 8, 16, QLatin1Char('0'))
                                     .arg(chunkedPixel(x, y), 8, 16, QLatin1Char('0'))));
}

// Starts the tests without a GUI application, which QImage does not need.
QTEST_GUILESS_MAIN(TestTiff)
#include "tst_tiff.moc"
