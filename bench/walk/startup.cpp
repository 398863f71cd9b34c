/*
 * Measures the time from spawning a program to its window being painted, for the viewer and for a
 * bare Qt window. BenchStartup first starts each program once without recording it, which proves
 * that both work and gives the viewer's client size for the bare window. It then times the two in
 * alternating order through startupMs and prints medians, ranges and the ratio. Unlike a bench
 * that drops failed runs, it gives up the whole table if one start fails.
 */
#include "startup.h"

#include "session.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
using namespace std::chrono_literals;

// Painted: almost nothing of the window is still the black of the empty screen.
bool painted(const QImage &grab) {
    // Samples every second pixel in both directions. A 1200x800 grab gives 240000 samples, of
    // which fewer than 24000 may be nearly black; an empty grab does not count as painted.
    qint64 dark = 0, all = 0;
    for (int y = 0; y < grab.height(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(grab.constScanLine(y));
        for (int x = 0; x < grab.width(); x += 2, ++all)
            if (qGray(line[x]) < 8)
                ++dark;
    }
    return all > 0 && dark * 10 < all;
}

// Milliseconds from the spawn to the painted window; negative on failure.
double startupMs(XDisplay &display, const QString &program, const QStringList &arguments,
                 QSize *size = nullptr) {
    Session session(display, program, arguments);
    // The order matters: WaitUntil grabs the window that WaitForWindow has found.
    if (!session.WaitForWindow(10s) || !session.WaitUntil(painted, 10s))
        return -1;
    // Read after the accepted grab, so the time includes that grab and its test.
    const double ms = MsBetween(session.StartedAt(), Clock::now());
    if (size)
        *size = display.SizeOf(session.WindowId());
    return ms;
}

// Takes a copy to sort, which leaves the caller's times as they are.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? -1 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
} // namespace

bool BenchStartup(const QString &viewerProgram, const QString &bareWindowProgram, int runs) {
    XDisplay display;
    if (!display.IsOpen()) {
        std::fprintf(stderr, "bench_walk: no X display\n");
        return false;
    }
    // The viewer from a folder of its own: no settings file, so its first window as it comes.
    QTemporaryDir folder;
    const QString viewer = folder.filePath(QStringLiteral("imageviewer"));
    // The link needs an absolute target, as a relative one would be looked up from the temporary
    // folder.
    QFile::link(QFileInfo(viewerProgram).absoluteFilePath(), viewer);
    QSize size;
    // An empty size is refused as well, because the bare window is given these numbers as its
    // arguments.
    if (startupMs(display, viewer, {}, &size) < 0 || size.isEmpty()) {
        std::fprintf(stderr, "bench_walk: the viewer's window never showed\n");
        return false;
    }
    const QStringList bareArguments{QString::number(size.width()), QString::number(size.height())};
    if (startupMs(display, bareWindowProgram, bareArguments) < 0) {
        std::fprintf(stderr, "bench_walk: the bare window never showed\n");
        return false;
    }
    std::vector<double> viewerTimes, bareTimes;
    for (int run = 0; run < runs; ++run) {
        const bool viewerFirst = run % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            // In run 0 the viewer starts at k = 0 and the bare window at k = 1; in run 1 the
            // comparison turns this round.
            if ((k == 0) == viewerFirst)
                viewerTimes.push_back(startupMs(display, viewer, {}));
            else
                bareTimes.push_back(startupMs(display, bareWindowProgram, bareArguments));
        }
    }
    // A failed start is stored as -1 and would pull the median and the minimum down, so the lists
    // are checked before either is used.
    if (std::count_if(viewerTimes.begin(), viewerTimes.end(), [](double t) { return t < 0; }) ||
        std::count_if(bareTimes.begin(), bareTimes.end(), [](double t) { return t < 0; })) {
        std::fprintf(stderr, "bench_walk: a start-up failed\n");
        return false;
    }
    const double v = median(viewerTimes), b = median(bareTimes);
    std::printf("#### Start-up to the painted window\n\n");
    std::printf("Spawn until the X server shows the window's content, client %dx%d, %d runs "
                "interleaved, medians (range); %s.\n\n",
                size.width(), size.height(), runs, qPrintable(MachineLine()));
    std::printf("| program | start-up | ratio |\n|---|---|---|\n");
    // The ratio is the viewer's median over the bare window's: 150 ms against 100 ms prints 1.50x.
    std::printf("| imageviewer | %.1f ms (%.1f to %.1f) | %.2fx |\n", v,
                *std::min_element(viewerTimes.begin(), viewerTimes.end()),
                *std::max_element(viewerTimes.begin(), viewerTimes.end()), v / b);
    std::printf("| bare Qt window | %.1f ms (%.1f to %.1f) | 1.00x |\n\n", b,
                *std::min_element(bareTimes.begin(), bareTimes.end()),
                *std::max_element(bareTimes.begin(), bareTimes.end()));
    std::fflush(stdout);
    return true;
}
