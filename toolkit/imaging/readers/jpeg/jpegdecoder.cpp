#include "jpegdecoder.h"

#include "jpegbands.h"
#include "jpegprogressive.h"
#include "jpegrestarts.h"
#include "jpegscanplan.h"
#include "parallelwork.h"
#include "usablecores.h"

#include <QColorSpace>

#include <algorithm>
#include <array>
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

int JpegDecoder::bandDecoders(int asked) const {
    const int wanted = asked > 0 ? asked : defaultDecoders();
    return int(jpegBands(facts_, facts_.multiScan ? 1 : wanted).size());
}

int JpegDecoder::restartDecoders(int asked) const {
    const int wanted = asked > 0 ? asked : jpegRestartDecoderCount(facts_, usableCores());
    return int(jpegRestartBands(facts_, wanted).size());
}

int JpegDecoder::decodersFor(int asked) const {
    return std::max(bandDecoders(asked), restartDecoders(asked));
}

qint64 JpegDecoder::workingBytes(int asked) const {
    return qint64(decodersFor(asked)) * facts_.workingBytes;
}

std::optional<JpegDecoder::RestartPlan> JpegDecoder::restartPlan(const QByteArray &file,
                                                                 int asked) const {
    const int wanted = asked > 0 ? asked : jpegRestartDecoderCount(facts_, usableCores());
    std::vector<JpegRowRange> bands = jpegRestartBands(facts_, wanted);
    if (bands.empty())
        return std::nullopt;
    std::optional<JpegRestarts> restarts = readJpegRestarts(
        reinterpret_cast<const unsigned char *>(file.constData()), size_t(file.size()));
    // The markers libjpeg would meet where libjpeg expects them: as many intervals as the
    // scan's MCUs fill, in a frame of the size and interval the header gave libjpeg.
    const int64_t intervals = (facts_.mcus + facts_.restartInterval - 1) / facts_.restartInterval;
    if (!restarts || restarts->width != facts_.width || restarts->height != facts_.height ||
        restarts->interval != facts_.restartInterval ||
        int64_t(restarts->intervalStarts.size()) != intervals)
        return std::nullopt;
    return RestartPlan{std::move(bands), std::move(*restarts)};
}

std::vector<JpegRowRange> JpegDecoder::restartBands(const QByteArray &file, int asked) const {
    const std::optional<RestartPlan> plan = restartPlan(file, asked);
    return plan ? plan->bands : std::vector<JpegRowRange>();
}

bool JpegDecoder::decodeBands(const std::vector<JpegRowRange> &bands,
                              const std::vector<JpegInput> &inputs, QImage &target,
                              qint64 memoryLimit, JpegError *error) const {
    const qint64 perDecoder =
        memoryLimit > 0 ? std::max<qint64>(1, memoryLimit / qint64(bands.size())) : 0;
    uchar *pixels = target.bits();
    const qsizetype bytesPerLine = target.bytesPerLine();
    std::vector<char> decoded(bands.size(), 0);
    std::vector<JpegError> errors(bands.size());
    // Each band on a thread of its own (the caller's among them), which also faults in the
    // band's rows of the picture as it writes them.
    runInParallel(int(bands.size()), int(bands.size()), [&](int index) {
        const JpegRowRange &rows = bands[size_t(index)];
        JpegBand band{rows.firstRow, rows.endRow, pixels + rows.firstRow * bytesPerLine,
                      bytesPerLine, perDecoder};
        band.inputFirstRow = rows.inputFirstRow;
        decoded[size_t(index)] =
            decodeJpegBand(inputs[size_t(index)], facts_, band, &errors[size_t(index)]);
    });
    for (size_t index = 0; index < bands.size(); ++index) {
        if (!decoded[index]) {
            if (error)
                *error = errors[index];
            return false;
        }
    }
    return true;
}

bool JpegDecoder::decodeProgressive(const QByteArray &file, QImage &target, int asked,
                                    qint64 memoryLimit) const {
    if (!facts_.progressive || !facts_.plainYCbCrOrGrey)
        return false;
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.constData());
    const std::optional<JpegScanPlan> plan = planJpegScans(bytes, size_t(file.size()));
    if (!plan || plan->width != facts_.width || plan->height != facts_.height ||
        (memoryLimit > 0 && qint64(jpegCoefficientBytes(*plan)) > memoryLimit))
        return false;
    return decodeProgressiveJpeg(bytes, *plan, asked > 0 ? asked : usableCores(), target.bits(),
                                 target.bytesPerLine());
}

bool JpegDecoder::decode(const QByteArray &file, QImage &target, int asked, qint64 memoryLimit,
                         JpegError *error) const {
    if (!supported())
        return false;
    if (target.size() != size() || target.format() != QImage::Format_RGB32)
        target = QImage(size(), QImage::Format_RGB32);
    if (target.isNull())
        return false;
    // A progressive file our decoder cannot take exactly as libjpeg would (damage, an unusual
    // layout, values beyond the usual) is decoded by libjpeg below, as any other file.
    if (decodeProgressive(file, target, asked, memoryLimit)) {
        attachMetadata(target, facts_, icc_);
        return true;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(file.constData());
    const JpegInput whole{bytes, size_t(file.size())};
    if (const std::optional<RestartPlan> plan = restartPlan(file, asked)) {
        // Each band's decoder reads the file's header, with the height of the rows from its
        // restart interval to the end, and then the data from that interval on; the first
        // band's reads the file as it is.
        const std::vector<JpegRowRange> &bands = plan->bands;
        const JpegRestarts &restarts = plan->restarts;
        const size_t heightAt = restarts.heightAt;
        const size_t entropyStart = restarts.intervalStarts.front();
        std::vector<std::array<unsigned char, 2>> heights(bands.size());
        std::vector<std::array<JpegPiece, 4>> pieces(bands.size());
        std::vector<JpegInput> inputs(bands.size(), whole);
        for (size_t k = 1; k < bands.size(); ++k) {
            const int rows = facts_.height - bands[k].inputFirstRow;
            const int64_t interval = int64_t(bands[k].inputFirstRow / facts_.rowsPerBlockRow) *
                                     facts_.mcusPerBlockRow / facts_.restartInterval;
            const size_t dataStart = restarts.intervalStarts[size_t(interval)];
            heights[k] = {static_cast<unsigned char>(rows >> 8), static_cast<unsigned char>(rows)};
            pieces[k] = {JpegPiece{bytes, heightAt}, JpegPiece{heights[k].data(), 2},
                         JpegPiece{bytes + heightAt + 2, entropyStart - heightAt - 2},
                         JpegPiece{bytes + dataStart, size_t(file.size()) - dataStart}};
            JpegInput input;
            input.pieces = pieces[k].data();
            input.pieceCount = int(pieces[k].size());
            input.restartShift = int(interval % 8);
            inputs[k] = input;
        }
        // Where a band still fails, the file is damaged in a way its markers did not show:
        // the decoders that read the data before their band decode it as they always have.
        if (decodeBands(bands, inputs, target, memoryLimit, nullptr)) {
            attachMetadata(target, facts_, icc_);
            return true;
        }
    }
    const std::vector<JpegRowRange> bands = jpegBands(
        facts_, facts_.multiScan ? 1 : std::max(1, asked > 0 ? asked : defaultDecoders()));
    if (!decodeBands(bands, std::vector<JpegInput>(bands.size(), whole), target, memoryLimit,
                     error))
        return false;
    attachMetadata(target, facts_, icc_);
    return true;
}
