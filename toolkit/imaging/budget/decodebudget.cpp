#include "decodebudget.h"

#include "processlimits.h"

#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>

namespace DecodeBudget {

namespace {
// The memory the process may use, as last read; 0 before the first reading.
std::atomic<qint64> usableMemory{0};
// The allocation limit, in MB, that ensureLimit() last gave Qt's readers; -1 before it gave one.
std::atomic<int> limitGivenToQt{-1};
} // namespace

qint64 budgetWithin(qint64 memoryBytes, int qtLimitMb) {
    const qint64 half = std::max<qint64>(memoryBytes / 2, 0);
    return qtLimitMb > 0 ? std::min(half, qint64(qtLimitMb) * 1024 * 1024) : half;
}

void ensureLimit() {
    usableMemory = std::max<qint64>(1, refreshProcessLimits().memoryBytes);
    // Qt's readers check their pictures by their own limit: it follows the budget unless the
    // user (QT_IMAGEIO_MAXALLOC) or a caller set it.
    const int given = limitGivenToQt;
    if (qEnvironmentVariableIsSet("QT_IMAGEIO_MAXALLOC") ||
        (given >= 0 && QImageReader::allocationLimit() != given))
        return;
    const qint64 budget = budgetWithin(usableMemory, 0);
    const int megabytes = int(std::clamp<qint64>(budget / (1024 * 1024), 1, INT_MAX));
    QImageReader::setAllocationLimit(megabytes);
    limitGivenToQt = megabytes;
}

qint64 LimitBytes() {
    const int qtLimit = QImageReader::allocationLimit();
    const qint64 memory = usableMemory;
    if (memory == 0) // not read yet: Qt's limit alone, as Qt's readers apply it
        return qint64(std::max(0, qtLimit)) * 1024 * 1024;
    return budgetWithin(memory, qtLimit == limitGivenToQt ? 0 : qtLimit);
}

qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    // Overflow below the range would give the maximum too, so operands are expected to be
    // non-negative.
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

qint64 saturatingMultiply(qint64 a, qint64 b) {
    qint64 product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<qint64>::max() : product;
}

qint64 pictureBytes(QSize size, QImage::Format format) {
    if (size.width() <= 0 || size.height() <= 0 || format == QImage::Format_Invalid)
        return -1;
    // Qt's own rule for its lines, asked of a QImage over memory it never touches: it lays out
    // the lines as it would for a picture of its own and refuses one that it cannot hold.
    static const uchar nothing = 0;
    const QImage layout(&nothing, size.width(), size.height(), format);
    return layout.isNull() ? -1 : qint64(layout.sizeInBytes());
}

QImage::Format declaredFormat(QImageReader &reader) {
    // Some of Qt's readers answer with an uninitialised value for a file whose header they
    // could not read: taken as a number first, it is never used as a format.
    const int format = int(reader.imageFormat());
    return format > QImage::Format_Invalid && format < QImage::NImageFormats
               ? QImage::Format(format)
               : QImage::Format_Invalid;
}

} // namespace DecodeBudget
