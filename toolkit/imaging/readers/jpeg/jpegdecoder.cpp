/*
 * Reads a JPEG's header once, then decodes the file's bytes with one libjpeg session per band,
 * each writing its own rows of a shared picture. The bands share the input and the facts read-only
 * and report into slots of their own, so they need no lock. Profile and density are attached after
 * every band has succeeded.
 */
#include "jpegdecoder.h"

#include "jpegbands.h"
#include "parallelwork.h"
#include "usablecores.h"

#include <QColorSpace>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

void attachMetadata(QImage &image, const JpegFacts &facts, const QByteArray &icc) {
    // Attached even when Qt cannot use it, as Qt's reader does: the picture then keeps its
    // profile and is shown unconverted.
    if (!icc.isEmpty())
        image.setColorSpace(QColorSpace::fromIccProfile(icc));
    // Unit 1 is dots per inch: 72 becomes int(7200 / 2.54) = 2834 per metre. Any unit but 1 and 2
    // leaves the picture's density as it was.
    if (facts.densityUnit == 1) {
        image.setDotsPerMeterX(int(100. * facts.xDensity / 2.54));
        image.setDotsPerMeterY(int(100. * facts.yDensity / 2.54));
    } else if (facts.densityUnit == 2) {
        image.setDotsPerMeterX(100 * facts.xDensity);
        image.setDotsPerMeterY(100 * facts.yDensity);
    }
}

} // namespace

std::optional<JpegDecoder> JpegDecoder::open(const JpegInput &input, JpegError *error) {
    JpegFacts facts;
    unsigned char *profile = nullptr;
    unsigned profileLength = 0;
    const bool read = readJpegFacts(input, &facts, &profile, &profileLength, error);
    // Copied and freed before the failure return, so neither path leaks the buffer.
    const QByteArray icc(reinterpret_cast<const char *>(profile), profile ? profileLength : 0);
    std::free(profile);
    if (!read)
        return std::nullopt;
    return JpegDecoder(facts, icc);
}

int JpegDecoder::defaultDecoders() const {
    return jpegDecoderCount(facts_, usableCores());
}

// Counts the bands instead of echoing the request, as jpegBands() caps them at the block rows: 20
// rows in block rows of 16 allow two.
int JpegDecoder::decodersFor(int asked) const {
    return int(jpegBands(facts_, facts_.multiScan ? 1 : std::max(1, asked)).size());
}

qint64 JpegDecoder::workingBytes(int decoders) const {
    return qint64(decodersFor(decoders)) * facts_.workingBytes;
}

bool JpegDecoder::decode(const QByteArray &file, QImage &target, int decoders, qint64 memoryLimit,
                         JpegError *error) const {
    if (!supported())
        return false;
    const std::vector<JpegRowRange> bands =
        jpegBands(facts_, facts_.multiScan ? 1 : std::max(1, decoders));
    if (target.size() != size() || target.format() != QImage::Format_RGB32)
        target = QImage(size(), QImage::Format_RGB32);
    if (target.isNull())
        return false;
    // At least 1, because a share rounded down to 0 would mean no limit.
    const qint64 perDecoder =
        memoryLimit > 0 ? std::max<qint64>(1, memoryLimit / qint64(bands.size())) : 0;
    const JpegInput input{reinterpret_cast<const unsigned char *>(file.constData()),
                          size_t(file.size())};
    // bits() may detach the picture, so it is called once here, before the threads start.
    uchar *pixels = target.bits();
    const qsizetype bytesPerLine = target.bytesPerLine();
    // Not vector<bool>, whose packed elements cannot be written from several threads at once.
    std::vector<char> decoded(bands.size(), 0);
    std::vector<JpegError> errors(bands.size());
    // Each band on a thread of its own (the caller's among them), which also faults in the
    // band's rows of the picture as it writes them.
    runInParallel(int(bands.size()), int(bands.size()), [&](int index) {
        const JpegRowRange &rows = bands[size_t(index)];
        const JpegBand band{rows.firstRow, rows.endRow, pixels + rows.firstRow * bytesPerLine,
                            bytesPerLine, perDecoder};
        decoded[size_t(index)] = decodeJpegBand(input, facts_, band, &errors[size_t(index)]);
    });
    for (size_t index = 0; index < bands.size(); ++index) {
        if (!decoded[index]) {
            if (error)
                *error = errors[index];
            return false;
        }
    }
    attachMetadata(target, facts_, icc_);
    return true;
}
