#include "jpegbands.h"

#include <algorithm>
#include <cmath>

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
