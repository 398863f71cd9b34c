#pragma once

#include "jpegcoefficients.h"
#include "jpegscanplan.h"

#include <atomic>
#include <vector>

// How far each scan of a picture has come, shared by the threads decoding them: a scan decodes
// a row of blocks only once the earlier scans that code the same coefficients have.
class JpegScanProgress {
public:
    explicit JpegScanProgress(size_t scans) : rows_(scans) {}

    // Rows of MCUs (interleaved scan) or of blocks done.
    void publish(size_t scan, int rows);
    // The scan is done or given up: whoever waits for it goes on.
    void finish(size_t scan);
    // Waits until the earlier scans have decoded what row `row` of this scan needs; false
    // once any scan has failed.
    bool waitFor(const JpegScanPlan &plan, size_t scan, int row) const;

    // Waits until every scan has decoded the first `mcuRows` rows of MCUs of every component it
    // codes; false once any scan has failed.
    bool waitForMcuRows(const JpegScanPlan &plan, int mcuRows) const;

    void fail() { failed_.store(true, std::memory_order_relaxed); }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }

private:
    std::vector<std::atomic<int>> rows_;
    std::atomic<bool> failed_{false};
};

// Decodes scan `scan` of the plan from the file's bytes into the picture's coefficients,
// publishing its progress. False, and the progress marked failed, for damaged data: a code in
// no table, a value beyond what libjpeg stores, a coefficient outside the scan's band, bits
// read past the data; and when there is no memory for the scan's tables. Never throws, and
// always marks the scan finished.
bool decodeJpegScan(const unsigned char *file, const JpegScanPlan &plan, size_t scan,
                    JpegCoefficientPicture &picture, JpegScanProgress &progress);
