/*
 * Walks a progressive JPEG's segments once and builds the plan its scans are decoded from, giving
 * up at the first thing outside the narrow form it accepts. HeaderState holds the tables as the
 * latest segments define them; each scan header copies what it needs into the plan, so later
 * redefinitions cannot change an earlier scan. The state also tracks the precision reached by each
 * coefficient, against which scan headers are checked. At the end of image the precision is
 * checked once more, and each scan is linked to the earlier ones it depends on.
 */
#include "jpegscanplan.h"

#include "jpegzigzag.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char Marker = 0xFF;
constexpr unsigned char Sof2 = 0xC2, Dht = 0xC4, Rst0 = 0xD0, Rst7 = 0xD7, Soi = 0xD8, Eoi = 0xD9,
                        Sos = 0xDA, Dqt = 0xDB, Dri = 0xDD, App0 = 0xE0, App15 = 0xEF, Com = 0xFE;
// More scans than any encoder writes (libjpeg's scripts have 6 to 10, mozjpeg's a few dozen);
// a file with more is left to libjpeg.
constexpr size_t MostScans = 256;
// libjpeg smooths the blocks of a progressive picture while any of these first coefficients
// lacks precision.
constexpr int SmoothedCoefficients = 10;
// The JPEG standard's limit for an interleaved scan; 4:2:0 sampling uses 4 + 1 + 1 = 6.
constexpr int MostBlocksInMcu = 10;

unsigned bigEndian16(const unsigned char *at) {
    return unsigned(at[0]) << 8 | at[1];
}

// 17 samples in blocks of 8 give (17 + 7) / 8 = 3. Callers multiply in long long before dividing.
int roundUpDivide(long long value, long long divisor) {
    return int((value + divisor - 1) / divisor);
}

// What carries over from segment to segment. A table slot is empty until a segment defines it, and
// a later definition replaces it.
struct HeaderState {
    std::array<std::optional<std::array<uint16_t, 64>>, 4> quantisation;
    std::array<std::optional<JpegHuffmanSpec>, 4> dc;
    std::array<std::optional<JpegHuffmanSpec>, 4> ac;
    // The quantisation slot each component names in the frame header, in frame order.
    std::vector<int> quantisationIndex;
    // Whether a component has already taken its quantisation table, which happens at its first
    // scan.
    std::vector<bool> latched;
    // Per component and coefficient, the lowest bit coded so far; -1 before its first scan.
    std::vector<std::array<int, 64>> coefficientBits;
};

bool readQuantisation(const unsigned char *segment, size_t length, HeaderState &state) {
    size_t at = 0;
    // One segment may hold several tables, back to back.
    while (at < length) {
        const int precision = segment[at] >> 4;
        const int index = segment[at] & 15;
        ++at;
        // Precision 0 has 64 one-byte entries, precision 1 has 64 two-byte ones.
        const size_t bytes = precision == 0 ? 64 : 128;
        if (precision > 1 || index > 3 || at + bytes > length)
            return false;
        std::array<uint16_t, 64> table;
        // The file lists entries in zigzag order; the table is kept in natural order.
        for (int k = 0; k < 64; ++k)
            table[JpegNaturalOrder[k]] =
                uint16_t(precision == 0 ? segment[at + size_t(k)]
                                        : bigEndian16(segment + at + 2 * size_t(k)));
        state.quantisation[size_t(index)] = table;
        at += bytes;
    }
    return true;
}

bool readHuffman(const unsigned char *segment, size_t length, HeaderState &state) {
    size_t at = 0;
    while (at < length) {
        // One byte for class and slot, then 16 counts, one for each code length.
        if (at + 17 > length)
            return false;
        const int tableClass = segment[at] >> 4;
        const int index = segment[at] & 15;
        if (tableClass > 1 || index > 3)
            return false;
        JpegHuffmanSpec spec;
        size_t count = 0;
        for (int bits = 1; bits <= 16; ++bits) {
            spec.counts[size_t(bits)] = segment[at + size_t(bits)];
            count += spec.counts[size_t(bits)];
        }
        at += 17;
        // The first test keeps the copy within the 256 symbols of the spec, as the counts could
        // add up to 16 * 255 = 4080; the second keeps it within the segment.
        if (count > 256 || at + count > length)
            return false;
        std::memcpy(spec.symbols.data(), segment + at, count);
        at += count;
        (tableClass == 0 ? state.dc : state.ac)[size_t(index)] = spec;
    }
    return true;
}

bool readFrame(const unsigned char *segment, size_t length, JpegScanPlan &plan,
               HeaderState &state) {
    // The first byte is the sample precision; only 8 bits are taken. The next four are height,
    // then width.
    if (length < 6 || segment[0] != 8)
        return false;
    plan.height = int(bigEndian16(segment + 1));
    plan.width = int(bigEndian16(segment + 3));
    const int count = segment[5];
    if (plan.width == 0 || plan.height == 0 || (count != 1 && count != 3) ||
        length != 6 + 3 * size_t(count))
        return false;
    for (int c = 0; c < count; ++c) {
        const unsigned char *entry = segment + 6 + 3 * c;
        JpegPlannedComponent component;
        component.id = entry[0];
        component.hSampling = entry[1] >> 4;
        component.vSampling = entry[1] & 15;
        if (component.hSampling < 1 || component.hSampling > 4 || component.vSampling < 1 ||
            component.vSampling > 4 || entry[2] > 3)
            return false;
        // Scan headers name components by id, so a repeated one would be ambiguous.
        for (const JpegPlannedComponent &other : plan.components)
            if (other.id == component.id)
                return false;
        plan.components.push_back(component);
        state.quantisationIndex.push_back(entry[2]);
    }
    // The sizes below depend on the largest sampling of all components, so it has to be known
    // before they are computed.
    for (const JpegPlannedComponent &component : plan.components) {
        plan.maxHSampling = std::max(plan.maxHSampling, component.hSampling);
        plan.maxVSampling = std::max(plan.maxVSampling, component.vSampling);
    }
    int mcuBlocks = 0;
    for (JpegPlannedComponent &component : plan.components) {
        // For width 17 with samplings 2 and 1, the first component is 34 / 16, rounded up to 3
        // blocks; the second has 2 blocks and 9 samples. The picture is 2 MCUs across, so an
        // interleaved scan codes 4 blocks a row of the first, one of them padding.
        component.widthInBlocks = roundUpDivide((long long)plan.width * component.hSampling,
                                                (long long)plan.maxHSampling * 8);
        component.heightInBlocks = roundUpDivide((long long)plan.height * component.vSampling,
                                                 (long long)plan.maxVSampling * 8);
        component.width =
            roundUpDivide((long long)plan.width * component.hSampling, plan.maxHSampling);
        component.height =
            roundUpDivide((long long)plan.height * component.vSampling, plan.maxVSampling);
        mcuBlocks += component.hSampling * component.vSampling;
    }
    // A single component is coded block by block whatever its sampling, so the limit does not
    // apply to it.
    if (plan.components.size() > 1 && mcuBlocks > MostBlocksInMcu)
        return false;
    plan.mcusAcross = roundUpDivide(plan.width, (long long)plan.maxHSampling * 8);
    plan.mcusDown = roundUpDivide(plan.height, (long long)plan.maxVSampling * 8);
    state.latched.assign(plan.components.size(), false);
    std::array<int, 64> uncoded;
    uncoded.fill(-1);
    state.coefficientBits.assign(plan.components.size(), uncoded);
    return true;
}

// The scan's parameters as libjpeg accepts them without a warning, with one bit of precision
// gained per refinement, and every coefficient coded first before it is refined.
bool readScanHeader(const unsigned char *segment, size_t length, JpegScanPlan &plan,
                    HeaderState &state, JpegPlannedScan &scan) {
    if (length < 1)
        return false;
    const int count = segment[0];
    // The count, an id and a table byte per component, and three closing bytes: nothing may be
    // left over.
    if (count < 1 || count > 4 || length != 4 + 2 * size_t(count))
        return false;
    std::vector<int> tableNumbers;
    for (int i = 0; i < count; ++i) {
        const int id = segment[1 + 2 * i];
        const auto found = std::find_if(plan.components.begin(), plan.components.end(),
                                        [id](const JpegPlannedComponent &c) { return c.id == id; });
        if (found == plan.components.end())
            return false;
        // In the frame's order, each once, as libjpeg requires.
        const int index = int(found - plan.components.begin());
        // Strictly rising indices rule out both a repeated component and a changed order.
        if (!scan.components.empty() && index <= scan.components.back())
            return false;
        scan.components.push_back(index);
        tableNumbers.push_back(segment[2 + 2 * i]);
    }
    const unsigned char *tail = segment + 1 + 2 * count;
    scan.spectralStart = tail[0];
    scan.spectralEnd = tail[1];
    scan.approximationHigh = tail[2] >> 4;
    scan.approximationLow = tail[2] & 15;
    const bool dcScan = scan.spectralStart == 0;
    // A DC scan may hold nothing but coefficient 0, and an AC scan must be for a single component.
    if (dcScan ? scan.spectralEnd != 0
               : scan.spectralStart > scan.spectralEnd || scan.spectralEnd > 63 || count != 1)
        return false;
    // A refinement adds exactly one bit, so high 2 goes with low 1. High 0 marks a first scan,
    // which may start at any low bit up to 13.
    if (scan.approximationLow > 13 ||
        (scan.approximationHigh != 0 && scan.approximationLow != scan.approximationHigh - 1))
        return false;
    if (count > 1) {
        int blocks = 0;
        for (const int c : scan.components)
            blocks += plan.components[size_t(c)].hSampling * plan.components[size_t(c)].vSampling;
        if (blocks > MostBlocksInMcu)
            return false;
    }
    for (size_t i = 0; i < scan.components.size(); ++i) {
        const size_t c = size_t(scan.components[i]);
        std::array<int, 64> &bits = state.coefficientBits[c];
        // AC coefficients are refused until the component's DC has had its first scan.
        if (!dcScan && bits[0] < 0)
            return false;
        for (int k = scan.spectralStart; k <= scan.spectralEnd; ++k) {
            // A coefficient first coded with low 2 goes from -1 to 2; refinements must then take
            // it to 1 and to 0. Coding it first twice, or skipping a step, fails here.
            const int expected = scan.approximationHigh == 0 ? -1 : scan.approximationHigh;
            if (bits[size_t(k)] != expected)
                return false;
            bits[size_t(k)] = scan.approximationLow;
        }
        // Copied once: a slot redefined later does not affect a component that has already
        // started.
        if (!state.latched[c]) {
            const auto &table = state.quantisation[size_t(state.quantisationIndex[c])];
            if (!table)
                return false;
            plan.components[c].quantisation = *table;
            state.latched[c] = true;
        }
        const int dcTable = tableNumbers[i] >> 4;
        const int acTable = tableNumbers[i] & 15;
        // One table is added per component, in scan order, so the decoder can index the tables by
        // a component's place in the scan. A DC refinement reads plain bits and adds none.
        if (dcScan && scan.approximationHigh == 0) {
            if (dcTable > 3 || !state.dc[size_t(dcTable)])
                return false;
            scan.tables.push_back(*state.dc[size_t(dcTable)]);
        } else if (!dcScan) {
            if (acTable > 3 || !state.ac[size_t(acTable)])
                return false;
            scan.tables.push_back(*state.ac[size_t(acTable)]);
        }
    }
    return true;
}

// Links only to scans with a lower index, so the waits cannot form a circle. Bands 1 to 5 and 6 to
// 63 of one component stay independent, while a later 1 to 63 refinement waits for both.
void findEarlierScans(JpegScanPlan &plan) {
    for (size_t j = 0; j < plan.scans.size(); ++j) {
        JpegPlannedScan &scan = plan.scans[j];
        for (size_t i = 0; i < j; ++i) {
            const JpegPlannedScan &earlier = plan.scans[i];
            const bool sharesComponent =
                std::any_of(scan.components.begin(), scan.components.end(), [&](int c) {
                    return std::find(earlier.components.begin(), earlier.components.end(), c) !=
                           earlier.components.end();
                });
            const bool sharesCoefficients = scan.spectralStart <= earlier.spectralEnd &&
                                            earlier.spectralStart <= scan.spectralEnd;
            if (sharesComponent && sharesCoefficients)
                scan.before.push_back(int(i));
        }
    }
}

// Where the entropy-coded data starting at `at` ends: at the first marker, a 0xFF followed
// (after any fill bytes) by anything but a stuffed zero. 0 when the file ends first.
size_t entropyEnd(const unsigned char *data, size_t size, size_t at) {
    // In 12 FF 00 34 FF FF DA the first FF is data, as a zero follows it; the result is the
    // position of the second FF, the first of the fill bytes. Zero can stand for failure because
    // scan data starts after the headers.
    while (at < size) {
        const void *found = std::memchr(data + at, Marker, size - at);
        if (!found)
            return 0;
        const size_t marker = size_t(static_cast<const unsigned char *>(found) - data);
        size_t next = marker + 1;
        while (next < size && data[next] == Marker)
            ++next;
        if (next >= size)
            return 0;
        if (data[next] != 0)
            return marker;
        at = next + 1;
    }
    return 0;
}

// Bit 0 must have been coded for these coefficients of all components. Higher ones may stay
// imprecise or uncoded.
bool complete(const HeaderState &state) {
    for (const std::array<int, 64> &bits : state.coefficientBits)
        for (int k = 0; k < SmoothedCoefficients; ++k)
            if (bits[size_t(k)] != 0)
                return false;
    return true;
}

} // namespace

std::optional<JpegScanPlan> planJpegScans(const unsigned char *data, size_t size) {
    if (size < 4 || data[0] != Marker || data[1] != Soi)
        return std::nullopt;
    JpegScanPlan plan;
    HeaderState state;
    bool framed = false;
    size_t at = 2;
    for (;;) {
        // Each segment must follow the last directly; stray bytes between them end the attempt.
        if (at >= size || data[at] != Marker)
            return std::nullopt;
        while (at < size && data[at] == Marker)
            ++at;
        if (at >= size)
            return std::nullopt;
        const unsigned char code = data[at++];
        // Handled before the length is read, since this marker has none.
        if (code == Eoi) {
            if (!framed || plan.scans.empty() || !complete(state))
                return std::nullopt;
            findEarlierScans(plan);
            return plan;
        }
        if (at + 2 > size)
            return std::nullopt;
        const size_t length = bigEndian16(data + at);
        // The length counts its own two bytes, so anything below 2 is malformed.
        if (length < 2 || at + length > size)
            return std::nullopt;
        const unsigned char *segment = data + at + 2;
        const size_t segmentLength = length - 2;
        // Moved on before the switch, so for a scan header it already points at the entropy-coded
        // data.
        at += length;
        switch (code) {
        case Sof2:
            if (framed || !readFrame(segment, segmentLength, plan, state))
                return std::nullopt;
            framed = true;
            break;
        case Dht:
            if (!readHuffman(segment, segmentLength, state))
                return std::nullopt;
            break;
        case Dqt:
            if (!readQuantisation(segment, segmentLength, state))
                return std::nullopt;
            break;
        case Dri:
            // A restart interval of zero means none, and is the only one accepted: the scan
            // decoder resets nothing within a scan.
            if (segmentLength != 2 || bigEndian16(segment) != 0)
                return std::nullopt;
            break;
        case Sos: {
            if (!framed || plan.scans.size() >= MostScans)
                return std::nullopt;
            JpegPlannedScan scan;
            if (!readScanHeader(segment, segmentLength, plan, state, scan))
                return std::nullopt;
            scan.dataStart = at;
            scan.dataEnd = entropyEnd(data, size, at);
            if (scan.dataEnd == 0)
                return std::nullopt;
            at = scan.dataEnd;
            size_t next = at;
            // Needs no bounds check: entropyEnd succeeded only because a byte other than 0xFF
            // follows. The main position stays on the marker, for the next pass to read.
            while (data[next] == Marker)
                ++next;
            // A restart marker would have cut the scan's data short, so the file is refused.
            if (data[next] >= Rst0 && data[next] <= Rst7)
                return std::nullopt;
            plan.scans.push_back(std::move(scan));
            break;
        }
        default:
            // Application data and comments are stepped over. Everything else is refused,
            // including other frame types and arithmetic coding settings.
            if (!((code >= App0 && code <= App15) || code == Com))
                return std::nullopt;
            break;
        }
    }
}
