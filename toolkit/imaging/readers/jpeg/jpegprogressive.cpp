#include "jpegprogressive.h"

#include "jpegblockpixels.h"
#include "jpegscandecoder.h"
#include "parallelwork.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace {

int blocksAcross(const JpegScanPlan &plan, const JpegPlannedComponent &component) {
    return plan.mcusAcross * component.hSampling;
}

int blocksDown(const JpegScanPlan &plan, const JpegPlannedComponent &component) {
    return plan.mcusDown * component.vSampling;
}

// Which scan a thread decodes next: of those whose earlier scans have all been taken, the one
// with the most data, so that the longest scans start first however few threads there are.
// A scan then waits only for scans that running threads have taken, and those wait only for
// earlier ones in turn: every wait ends, however few threads start.
class ScanQueue {
public:
    explicit ScanQueue(const JpegScanPlan &plan) : plan_(plan), taken_(plan.scans.size(), false) {}

    // The scan to decode, or -1 when none is left.
    int take() {
        std::lock_guard<std::mutex> lock(mutex_);
        int best = -1;
        for (size_t s = 0; s < plan_.scans.size(); ++s) {
            const JpegPlannedScan &scan = plan_.scans[s];
            if (taken_[s] || !std::all_of(scan.before.begin(), scan.before.end(),
                                          [&](int earlier) { return taken_[size_t(earlier)]; }))
                continue;
            if (best < 0 || bytes(scan) > bytes(plan_.scans[size_t(best)]))
                best = int(s);
        }
        if (best >= 0)
            taken_[size_t(best)] = true;
        return best;
    }

private:
    static size_t bytes(const JpegPlannedScan &scan) { return scan.dataEnd - scan.dataStart; }

    const JpegScanPlan &plan_;
    std::vector<bool> taken_;
    std::mutex mutex_;
};

} // namespace

size_t jpegCoefficientBytes(const JpegScanPlan &plan) {
    size_t bytes = 0;
    for (const JpegPlannedComponent &component : plan.components)
        bytes += size_t(blocksAcross(plan, component)) * size_t(blocksDown(plan, component)) * 64 *
                 sizeof(int16_t);
    return bytes;
}

JpegCoefficientPicture jpegCoefficientLayout(const JpegScanPlan &plan) {
    JpegCoefficientPicture picture;
    picture.width = plan.width;
    picture.height = plan.height;
    picture.maxHSampling = plan.maxHSampling;
    picture.maxVSampling = plan.maxVSampling;
    picture.components.resize(plan.components.size());
    for (size_t c = 0; c < plan.components.size(); ++c) {
        const JpegPlannedComponent &planned = plan.components[c];
        JpegComponentCoefficients &component = picture.components[c];
        component.hSampling = planned.hSampling;
        component.vSampling = planned.vSampling;
        component.width = planned.width;
        component.height = planned.height;
        component.blocksWide = blocksAcross(plan, planned);
        component.blocksHigh = blocksDown(plan, planned);
        std::copy(planned.quantisation.begin(), planned.quantisation.end(), component.quantisation);
    }
    return picture;
}

namespace {

bool allocateBlocks(JpegCoefficientPicture &picture) {
    return std::all_of(picture.components.begin(), picture.components.end(),
                       [](JpegComponentCoefficients &component) {
                           return component.allocate(component.blocksWide, component.blocksHigh);
                       });
}

// Rows of MCUs per band of the pixel stage: small enough for the bands to follow the last
// scan closely, large enough that a band is worth taking.
constexpr int McuRowsPerBand = 4;

} // namespace

std::optional<JpegCoefficientPicture>
decodeJpegCoefficients(const unsigned char *file, const JpegScanPlan &plan, int threads) {
    JpegCoefficientPicture picture = jpegCoefficientLayout(plan);
    if (!allocateBlocks(picture))
        return std::nullopt;
    JpegScanProgress progress(plan.scans.size());
    ScanQueue queue(plan);
    const int workers = std::clamp(threads, 1, int(plan.scans.size()));
    runInParallel(workers, workers, [&](int) {
        for (int scan = queue.take(); scan >= 0; scan = queue.take())
            decodeJpegScan(file, plan, size_t(scan), picture, progress);
    });
    if (progress.failed())
        return std::nullopt;
    return picture;
}

bool decodeProgressiveJpeg(const unsigned char *file, const JpegScanPlan &plan, int threads,
                           unsigned char *firstLine, ptrdiff_t bytesPerLine) {
    JpegCoefficientPicture picture = jpegCoefficientLayout(plan);
    if (!jpegPixelsSupported(picture) || !allocateBlocks(picture))
        return false;
    JpegScanProgress progress(plan.scans.size());
    ScanQueue queue(plan);
    const int unit = 8 * plan.maxVSampling;
    const int bands = (plan.mcusDown + McuRowsPerBand - 1) / McuRowsPerBand;
    std::atomic<int> nextBand{0};
    std::atomic<bool> converted{true};
    const int workers = std::max(1, threads);
    // A thread turns to the pixels only once every scan has been taken, so a band waits only
    // for scans that running threads decode.
    runInParallel(workers, workers, [&](int) {
        for (int scan = queue.take(); scan >= 0; scan = queue.take())
            decodeJpegScan(file, plan, size_t(scan), picture, progress);
        for (int band = nextBand++; band < bands; band = nextBand++) {
            // The band's rows of MCUs and the one below, for the chroma upsampling.
            const int mcuEnd = std::min(plan.mcusDown, (band + 1) * McuRowsPerBand + 1);
            if (!progress.waitForMcuRows(plan, mcuEnd)) {
                converted = false;
                continue;
            }
            const int first = band * McuRowsPerBand * unit;
            const int end = std::min(plan.height, (band + 1) * McuRowsPerBand * unit);
            // A band without the memory for its rows fails the decode as a refused one does,
            // and libjpeg then tries the file.
            try {
                if (!jpegPixelsFromCoefficients(picture, first, end,
                                                firstLine + first * bytesPerLine, bytesPerLine))
                    converted = false;
            } catch (const std::bad_alloc &) {
                converted = false;
            }
        }
    });
    return converted && !progress.failed();
}
