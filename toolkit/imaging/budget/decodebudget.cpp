#include "decodebudget.h"

#include <QImageReader>

#include <climits>
#include <limits>
#include <unistd.h>

namespace DecodeBudget {

void ensureLimit() {
    static const bool done = [] {
        if (qEnvironmentVariableIsSet("QT_IMAGEIO_MAXALLOC"))
            return true;
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        qint64 megabytes = 1024;
        if (pages > 0 && pageSize > 0)
            megabytes = qint64(pages) * pageSize / 2 / (1024 * 1024);
        QImageReader::setAllocationLimit(int(qBound<qint64>(256, megabytes, qint64(INT_MAX))));
        return true;
    }();
    Q_UNUSED(done);
}

qint64 LimitBytes() {
    return qint64(qMax(0, QImageReader::allocationLimit())) * 1024 * 1024;
}

qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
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
