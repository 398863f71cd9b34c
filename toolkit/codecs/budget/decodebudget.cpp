/*
 * Checks byte counts against Qt's megabyte limit, widened to 64 bits before multiplying.
 */
#include "decodebudget.h"

#include <QImageReader>

namespace DecodeBudget {

qint64 LimitBytes() {
    return qint64(qMax(0, QImageReader::allocationLimit())) * 1024 * 1024;
}

// A negative count fails even when there is no limit.
bool Allows(qint64 bytes) {
    const qint64 limit = LimitBytes();
    return bytes >= 0 && (limit == 0 || bytes <= limit);
}

} // namespace DecodeBudget
