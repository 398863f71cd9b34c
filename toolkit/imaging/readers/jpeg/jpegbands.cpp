#include "jpegbands.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {
// Below this many pixels a band is not worth a thread.
constexpr long long LeastPixelsPerDecoder = 1 << 19;
// The share of a row's decode time that skipping it still costs (reading its entropy-coded
// data): 0.45, measured as the split that evens out the bands' CPU times on photo-like 24-MP
// files (JPEG quality 90, 4:2:0; 0.4 to 0.5 on each, 0.55 already leaves the first band
// longest).
constexpr double SkippedRowShare = 0.45;
// Every decoder reads the data before its band, so a decode never gets below that share of one
// decoder's time: with bands shrinking as below, two decoders take 0.71 of it, three 0.54, five
// 0.47, and each further one saves under 1% while it reads nearly the whole file again.
constexpr int MostDecoders = 5;

int blockRowsOf(const JpegFacts &facts) {
    const int unit = std::max(1, facts.rowsPerBlockRow);
    return (facts.height + unit - 1) / unit;
}

// Every how many block rows a restart interval starts at the start of one; 0 when never after
// the first.
int64_t restartPeriod(const JpegFacts &facts) {
    if (facts.restartInterval <= 0 || facts.mcusPerBlockRow <= 0 || facts.mcus <= 0)
        return 0;
    return facts.restartInterval / std::gcd(int64_t(facts.restartInterval), facts.mcusPerBlockRow);
}

// No more decoders than bands at least one restart period high, so that moving a band's start
// to the nearest usable row leaves the bands within about twice their share.
int restartDecodersWithin(const JpegFacts &facts, int decoders) {
    const int64_t period = restartPeriod(facts);
    if (period == 0)
        return 0;
    const int64_t most = int64_t(blockRowsOf(facts)) / period;
    return int(std::min<int64_t>(decoders, most));
}
} // namespace

int jpegDecoderCount(const JpegFacts &facts, unsigned cores) {
    if (facts.multiScan || cores <= 1)
        return 1;
    const long long pixels = (long long)facts.width * facts.height;
    const int blockRows = (facts.height + facts.rowsPerBlockRow - 1) / facts.rowsPerBlockRow;
    const long long byPixels = pixels / LeastPixelsPerDecoder;
    return int(std::max<long long>(
        1, std::min<long long>({byPixels, (long long)cores, (long long)MostDecoders, blockRows})));
}

std::vector<JpegRowRange> jpegBands(const JpegFacts &facts, int decoders) {
    const int unit = std::max(1, facts.rowsPerBlockRow);
    const int blockRows = (facts.height + unit - 1) / unit;
    decoders = std::clamp(decoders, 1, std::max(1, blockRows));
    // Band k costs its own rows in full plus the rows above it at the skipping share; equal
    // costs make the band heights a geometric series of this ratio.
    const double ratio = 1.0 - SkippedRowShare;
    const double total = 1.0 - std::pow(ratio, decoders);
    std::vector<JpegRowRange> bands;
    int first = 0;
    for (int k = 0; k < decoders; ++k) {
        const double share = (1.0 - std::pow(ratio, k + 1)) / total;
        int endBlock = k + 1 == decoders ? blockRows : int(std::lround(share * blockRows));
        // Every band at least one block row, leaving one for each band still to come.
        endBlock = std::clamp(endBlock, first / unit + 1, blockRows - (decoders - 1 - k));
        const int end = std::min(facts.height, endBlock * unit);
        bands.push_back({first, end});
        first = end;
    }
    return bands;
}

int jpegRestartDecoderCount(const JpegFacts &facts, unsigned cores) {
    const long long byPixels = (long long)facts.width * facts.height / LeastPixelsPerDecoder;
    const int wanted = int(std::max<long long>(1, std::min<long long>(byPixels, cores)));
    const int decoders = restartDecodersWithin(facts, wanted);
    return decoders >= 2 ? decoders : 0;
}

std::vector<JpegRowRange> jpegRestartBands(const JpegFacts &facts, int decoders) {
    if (facts.multiScan)
        return {};
    decoders = restartDecodersWithin(facts, decoders);
    if (decoders < 2)
        return {};
    const int unit = std::max(1, facts.rowsPerBlockRow);
    const int blockRows = blockRowsOf(facts);
    const int64_t period = restartPeriod(facts);
    std::vector<JpegRowRange> bands;
    int first = 0;
    int input = 0;
    for (int k = 1; k < decoders; ++k) {
        // The band starts one row below a usable start, the nearest to an even split.
        const double even = double(k) * blockRows / decoders;
        const int64_t context = std::llround((even - 1) / double(period)) * period;
        const int start = int(context + 1);
        if (start * unit <= first || start >= blockRows)
            continue;
        bands.push_back({first, start * unit, input});
        first = start * unit;
        input = int(context) * unit;
    }
    if (bands.empty())
        return {};
    bands.push_back({first, facts.height, input});
    return bands;
}
