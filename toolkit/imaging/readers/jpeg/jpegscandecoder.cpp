/*
 * Decodes one planned scan of a progressive JPEG into a coefficient picture that several scans may
 * be filling at the same time. For each row, decodeRows waits for the earlier scans the row builds
 * on, decodes its blocks with a ScanDecoder, then publishes the row. The decoder carries its bit
 * position, DC predictions and end-of-band run from block to block, so blocks must be visited in
 * the order the file codes them. The row counters also order memory between threads: a count is
 * stored after the row's coefficients are written and loaded before they are used.
 */
#include "jpegscandecoder.h"

#include "jpegzigzag.h"

#include "jpegblockmasks.h"
#include "jpeghuffmandecoder.h"

#include <algorithm>
#include <climits>
#include <new>

namespace {

// The progress of a finished scan: more rows than any picture has, times any sampling.
constexpr int Finished = 1 << 28;

// Rows of blocks of component c that `rows` rows of the scan cover.
int componentRows(const JpegScanPlan &plan, const JpegPlannedScan &scan, int c, int rows) {
    if (rows >= Finished)
        return Finished;
    // In an interleaved scan a row is one of MCUs: with vSampling 2, 3 rows cover 6 rows of
    // blocks. A component coded alone advances one row of blocks at a time.
    return scan.interleaved() ? rows * plan.components[size_t(c)].vSampling : rows;
}

bool sharesComponent(const JpegPlannedScan &scan, int c) {
    return std::find(scan.components.begin(), scan.components.end(), c) != scan.components.end();
}

// libjpeg keeps coefficients as 16-bit values, shifted as unsigned.
int16_t stored(int value, int shift) {
    // Bits shifted beyond the low 16 are dropped; a negative value keeps its two's complement
    // form, so -3 shifted by 1 is stored as -6.
    return int16_t(uint16_t(unsigned(value) << shift));
}

class ScanDecoder {
public:
    // Keeps a reference to the scan, which must outlive the decoder.
    ScanDecoder(const unsigned char *file, const JpegPlannedScan &scan)
        : scan_(scan), reader_(file + scan.dataStart, scan.dataEnd - scan.dataStart),
          low_(scan.approximationLow) {}

    // Must succeed before the first block is decoded. A DC refinement has no tables, so the loop
    // is empty for it.
    bool prepare() {
        const bool dc = scan_.spectralStart == 0;
        tables_.resize(scan_.tables.size());
        for (size_t i = 0; i < scan_.tables.size(); ++i)
            if (!tables_[i].build(scan_.tables[i], dc))
                return false;
        predictions_.assign(scan_.components.size(), 0);
        return true;
    }

    // `index` is the component's place in the scan, not in the frame: it picks both the table and
    // the prediction.
    bool dcFirst(int16_t *block, size_t index) {
        const int size = tables_[index].decode(reader_);
        if (size < 0)
            return false;
        int difference = 0;
        if (size > 0)
            difference = extendJpegValue(reader_.take(size), size);
        int &prediction = predictions_[index];
        // Tested before the addition, because signed overflow is undefined.
        if ((prediction >= 0 && difference > INT_MAX - prediction) ||
            (prediction < 0 && difference < INT_MIN - prediction))
            return false;
        // The prediction stays unshifted and only the stored copy is scaled: prediction 5,
        // difference -2 and low bit 1 give prediction 3 and a stored 6.
        prediction += difference;
        block[0] = stored(prediction, low_);
        return true;
    }

    // Setting the bit is right for negative values too, in two's complement: -6 with bit 0 set
    // becomes -5.
    void dcRefine(int16_t *block) {
        if (reader_.takeBit())
            block[0] = int16_t(block[0] | (1 << low_));
    }

    bool acFirst(int16_t *block) {
        // An earlier block's end-of-band run covers this one: it has no new coefficients and takes
        // no bits.
        if (endOfBands_ > 0) {
            --endOfBands_;
            return true;
        }
        const JpegHuffmanDecoder &table = tables_[0];
        for (int k = scan_.spectralStart; k <= scan_.spectralEnd; ++k) {
            const int symbol = table.decode(reader_);
            if (symbol < 0)
                return false;
            const int run = symbol >> 4;
            const int size = symbol & 15;
            if (size != 0) {
                // Symbol 0x32 at k = 1 skips 3 zeros and stores a 2-bit value at k = 4. The check
                // below keeps the write inside the band.
                k += run;
                if (k > scan_.spectralEnd)
                    return false;
                block[JpegNaturalOrder[k]] =
                    stored(extendJpegValue(reader_.take(size), size), low_);
            } else if (run == 15) {
                // With the loop's own increment this passes 16 zeros.
                k += 15;
            } else {
                // The run counts this block, hence the -1: run 2 with extra bits 3 means 4 + 3 = 7
                // blocks, 6 of them still to come.
                endOfBands_ = (1 << run) + int(reader_.take(run)) - 1;
                break;
            }
        }
        return true;
    }

    bool acRefine(int16_t *block) {
        // The bit reader in registers for the block, not in this object.
        JpegBitReader reader = reader_;
        const bool decoded = acRefine(block, reader);
        reader_ = reader;
        return decoded;
    }

    bool acRefine(int16_t *block, JpegBitReader &reader) {
        const int plus = 1 << low_;
        const int minus = int(unsigned(-1) << low_);
        // One bit per zigzag position, set from spectralStart to spectralEnd inclusive.
        const uint64_t band = bitsFrom(scan_.spectralStart) & ~bitsFrom(scan_.spectralEnd + 1);
        // The coefficients already nonzero get a correction bit each as the decoding passes
        // them; the zero ones are counted to find where a new one goes.
        const uint64_t nonzero = jpegNonzeroAcMask(block) & band;
        int k = scan_.spectralStart;
        if (endOfBands_ == 0) {
            const JpegHuffmanDecoder &table = tables_[0];
            while (k <= scan_.spectralEnd) {
                const int symbol = table.decode(reader);
                if (symbol < 0)
                    return false;
                const int run = symbol >> 4;
                const int size = symbol & 15;
                int value = 0;
                if (size != 0) {
                    if (size != 1)
                        return false;
                    // The sign bit comes before the correction bits of the coefficients passed on
                    // the way, so it has to be read here.
                    value = reader.takeBit() ? plus : minus;
                } else if (run != 15) {
                    // No -1 as in acFirst: this block still needs its remaining corrections, and
                    // the count drops after them.
                    endOfBands_ = (1 << run) + int(reader.take(run));
                    break;
                }
                // The zero coefficient `run` zero ones on: a new one goes there, or after 16
                // zero ones (ZRL) the decoding goes on past it.
                const int target = select_(~nonzero & band & bitsFrom(k), run);
                if (target == 64) {
                    // Past the band's end: a new coefficient would fall outside it.
                    if (value != 0)
                        return false;
                    correct(reader, block, nonzero & bitsFrom(k), plus, minus);
                    k = scan_.spectralEnd + 1;
                    break;
                }
                // With k = 1, run 1 and only position 2 nonzero, the zeros are 1, 3, 4 and on: the
                // target is 3, position 2 is corrected, and decoding resumes at 4.
                correct(reader, block, nonzero & bitsFrom(k) & ~bitsFrom(target), plus, minus);
                if (value != 0)
                    block[JpegNaturalOrder[target]] = int16_t(value);
                k = target + 1;
            }
        }
        // A block inside a run arrives with k at the band's start and has all its nonzero
        // coefficients corrected; the block that began the run has only those from k on.
        if (endOfBands_ > 0) {
            correct(reader, block, nonzero & bitsFrom(k), plus, minus);
            --endOfBands_;
        }
        return true;
    }

    bool withinData() const { return reader_.withinData(); }

private:
    // Shifting a 64-bit value by 64 is undefined, and spectralEnd + 1 can be 64.
    static uint64_t bitsFrom(int k) { return k >= 64 ? 0 : ~uint64_t(0) << k; }

    // A correction bit for each coefficient of the mask, in zigzag order: a set bit adds
    // the scan's bit to the coefficient's magnitude, unless it has it already.
    static void correct(JpegBitReader &reader, int16_t *block, uint64_t coefficients, int plus,
                        int minus) {
        while (coefficients != 0) {
            int16_t &coefficient = block[JpegNaturalOrder[__builtin_ctzll(coefficients)]];
            coefficients &= coefficients - 1;
            // The bit is taken first whatever the coefficient holds; with the tests swapped the
            // reader could fall out of step. For plus 2, 4 becomes 6 and -4 becomes -6.
            if (reader.takeBit() && (coefficient & plus) == 0)
                coefficient = int16_t(coefficient + (coefficient >= 0 ? plus : minus));
        }
    }

    // Declared before low_, which is initialised through it.
    const JpegPlannedScan &scan_;
    JpegBitReader reader_;
    std::vector<JpegHuffmanDecoder> tables_;
    std::vector<int> predictions_;
    // Blocks the current end-of-band run still covers; it carries over from one row to the next.
    int endOfBands_ = 0;
    int low_;
    const JpegBitSelect select_ = jpegBitSelect();
};

bool decodeRows(const unsigned char *file, const JpegScanPlan &plan, size_t index,
                JpegCoefficientPicture &picture, JpegScanProgress &progress) {
    const JpegPlannedScan &scan = plan.scans[index];
    ScanDecoder decoder(file, scan);
    if (!decoder.prepare())
        return false;
    const bool dc = scan.spectralStart == 0;
    const bool first = scan.approximationHigh == 0;
    // These are DC scans only, as the plan accepts an AC scan for a single component alone. The
    // loops also visit the padding blocks that fill up the last MCUs.
    if (scan.interleaved()) {
        for (int row = 0; row < plan.mcusDown; ++row) {
            if (!progress.waitFor(plan, index, row))
                return false;
            for (int column = 0; column < plan.mcusAcross; ++column) {
                for (size_t i = 0; i < scan.components.size(); ++i) {
                    JpegComponentCoefficients &component =
                        picture.components[size_t(scan.components[i])];
                    for (int v = 0; v < component.vSampling; ++v) {
                        for (int h = 0; h < component.hSampling; ++h) {
                            int16_t *block = component.block(column * component.hSampling + h,
                                                             row * component.vSampling + v);
                            if (first) {
                                if (!decoder.dcFirst(block, i))
                                    return false;
                            } else {
                                decoder.dcRefine(block);
                            }
                        }
                    }
                }
            }
            progress.publish(index, row + 1);
        }
        return decoder.withinData();
    }
    // A component coded alone has no padding blocks, so its own size in blocks sets the loops, not
    // the MCU counts.
    const JpegPlannedComponent &planned = plan.components[size_t(scan.components[0])];
    JpegComponentCoefficients &component = picture.components[size_t(scan.components[0])];
    for (int row = 0; row < planned.heightInBlocks; ++row) {
        if (!progress.waitFor(plan, index, row))
            return false;
        int16_t *block = component.block(0, row);
        for (int column = 0; column < planned.widthInBlocks; ++column, block += 64) {
            const bool decoded =
                dc ? (first ? decoder.dcFirst(block, 0) : (decoder.dcRefine(block), true))
                   : (first ? decoder.acFirst(block) : decoder.acRefine(block));
            if (!decoded)
                return false;
        }
        progress.publish(index, row + 1);
    }
    // Reading past the data shows only here, after the rows were published; the caller then marks
    // the whole picture failed.
    return decoder.withinData();
}

} // namespace

void JpegScanProgress::publish(size_t scan, int rows) {
    // Release pairs with the acquire loads in the waits, so a thread that sees the count also sees
    // the coefficients.
    rows_[scan].store(rows, std::memory_order_release);
    rows_[scan].notify_all();
}

void JpegScanProgress::finish(size_t scan) {
    publish(scan, Finished);
}

bool JpegScanProgress::waitFor(const JpegScanPlan &plan, size_t index, int row) const {
    const JpegPlannedScan &scan = plan.scans[index];
    for (const int earlier : scan.before) {
        const JpegPlannedScan &other = plan.scans[size_t(earlier)];
        for (const int c : scan.components) {
            if (!sharesComponent(other, c))
                continue;
            // Both scans are compared in rows of blocks, since one may be interleaved and the
            // other not. If padding makes this more than the earlier scan codes, the wait ends
            // when that scan finishes.
            const int needed = componentRows(plan, scan, c, row + 1);
            const std::atomic<int> &rows = rows_[size_t(earlier)];
            int done = rows.load(std::memory_order_acquire);
            while (componentRows(plan, other, c, done) < needed) {
                rows.wait(done, std::memory_order_acquire);
                done = rows.load(std::memory_order_acquire);
            }
        }
    }
    // A failing scan sets the flag before its finishing store, so a wait ended by that store sees
    // it.
    return !failed();
}

bool JpegScanProgress::waitForMcuRows(const JpegScanPlan &plan, int mcuRows) const {
    for (size_t s = 0; s < plan.scans.size(); ++s) {
        const JpegPlannedScan &scan = plan.scans[s];
        for (const int c : scan.components) {
            const JpegPlannedComponent &component = plan.components[size_t(c)];
            // A scan of this component alone codes only its real rows of blocks.
            const int needed = std::min(mcuRows * component.vSampling,
                                        scan.interleaved() ? plan.mcusDown * component.vSampling
                                                           : component.heightInBlocks);
            const std::atomic<int> &rows = rows_[s];
            int done = rows.load(std::memory_order_acquire);
            while (componentRows(plan, scan, c, done) < needed) {
                rows.wait(done, std::memory_order_acquire);
                done = rows.load(std::memory_order_acquire);
            }
        }
    }
    return !failed();
}

bool decodeJpegScan(const unsigned char *file, const JpegScanPlan &plan, size_t scan,
                    JpegCoefficientPicture &picture, JpegScanProgress &progress) {
    bool decoded = false;
    // A scan without the memory for its tables fails as a damaged one does: thrown on, it would
    // leave the scans and bands waiting for it waiting for ever.
    try {
        decoded = !progress.failed() && decodeRows(file, plan, scan, picture, progress);
    } catch (const std::bad_alloc &) {
        decoded = false;
    }
    // The flag must be set before finish wakes the waiting threads, or they would go on with
    // coefficients that were not decoded.
    if (!decoded)
        progress.fail();
    progress.finish(scan);
    return decoded;
}
