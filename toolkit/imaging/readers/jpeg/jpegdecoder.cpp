#include "jpegdecoder.h"

#include "decodebudget.h"
#include "jpegbands.h"

#include <QColorSpace>

#include <cstdlib>
#include <thread>
#include <vector>

namespace {

const unsigned char *bytesOf(const QByteArray &file) {
    return reinterpret_cast<const unsigned char *>(file.constData());
}

void attachMetadata(QImage &image, const JpegFacts &facts, const QByteArray &icc) {
    // Attached even when Qt cannot use it, as Qt's reader does: the picture then keeps its
    // profile and is shown unconverted.
    if (!icc.isEmpty())
        image.setColorSpace(QColorSpace::fromIccProfile(icc));
    if (facts.densityUnit == 1) {
        image.setDotsPerMeterX(int(100. * facts.xDensity / 2.54));
        image.setDotsPerMeterY(int(100. * facts.yDensity / 2.54));
    } else if (facts.densityUnit == 2) {
        image.setDotsPerMeterX(100 * facts.xDensity);
        image.setDotsPerMeterY(100 * facts.yDensity);
    }
}

} // namespace

std::optional<JpegDecoder> JpegDecoder::open(const QByteArray &file) {
    JpegFacts facts;
    unsigned char *profile = nullptr;
    unsigned profileLength = 0;
    const bool read =
        readJpegFacts(bytesOf(file), size_t(file.size()), &facts, &profile, &profileLength);
    const QByteArray icc(reinterpret_cast<const char *>(profile), profile ? profileLength : 0);
    std::free(profile);
    if (!read)
        return std::nullopt;
    return JpegDecoder(file, facts, icc);
}

int JpegDecoder::defaultDecoders() const {
    return jpegDecoderCount(facts_, std::thread::hardware_concurrency());
}

bool JpegDecoder::decode(QImage &target, int decoders) const {
    if (!supported())
        return false;
    const std::vector<JpegRowRange> bands =
        jpegBands(facts_, facts_.multiScan ? 1 : std::max(1, decoders));
    const qint64 pictureBytes = qint64(facts_.width) * facts_.height * 4;
    const qint64 workingBytes = qint64(bands.size()) * facts_.workingBytes;
    if (!DecodeBudget::allows(pictureBytes + file_.size() + workingBytes))
        return false;
    if (target.size() != size() || target.format() != QImage::Format_RGB32)
        target = QImage(size(), QImage::Format_RGB32);
    if (target.isNull())
        return false;
    // What the picture and the file leave of the budget, shared by the decoders: libjpeg
    // refuses to allocate beyond it.
    const qint64 limit = DecodeBudget::LimitBytes();
    const qint64 perDecoder =
        limit > 0
            ? std::max<qint64>(1, (limit - pictureBytes - file_.size()) / qint64(bands.size()))
            : 0;
    uchar *pixels = target.bits();
    const qsizetype bytesPerLine = target.bytesPerLine();
    std::vector<char> decoded(bands.size(), 0);
    auto decodeBand = [&](size_t index) {
        const JpegRowRange &rows = bands[index];
        const JpegBand band{rows.firstRow, rows.endRow, pixels + rows.firstRow * bytesPerLine,
                            bytesPerLine, perDecoder};
        decoded[index] = decodeJpegBand(bytesOf(file_), size_t(file_.size()), facts_, band);
    };
    std::vector<std::thread> workers;
    for (size_t index = 1; index < bands.size(); ++index) {
        try {
            if (workers.empty())
                workers.reserve(bands.size() - 1);
            workers.emplace_back(decodeBand, index);
        } catch (...) {
            // No thread to be had (std::system_error, or no memory for it): this band is
            // decoded here instead.
            decodeBand(index);
        }
    }
    decodeBand(0);
    for (std::thread &worker : workers)
        worker.join();
    for (const char ok : decoded)
        if (!ok)
            return false;
    attachMetadata(target, facts_, icc_);
    return true;
}
