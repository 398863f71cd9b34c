#include "allocationlimit.h"

#include <QImageReader>

#include <climits>
#include <unistd.h>

void EnsureAllocationLimit() {
    static const bool done = [] {
        if (qEnvironmentVariableIsSet("QT_IMAGEIO_MAXALLOC"))
            return true;
        // Half of the physical memory: a 100-megapixel photo opens, a hostile header that
        // declares more fails before anything is allocated.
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
