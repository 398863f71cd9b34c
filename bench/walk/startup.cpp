/*
 * Times programs from spawn to painted window and prints the medians as a table. BenchStartup()
 * first starts the viewer alone to learn its window size, gives that size to the bare windows,
 * starts every program once unpinned, and then runs the pinned rounds through startupMs(). Each
 * start is a Session of its own that ends before the next begins. One failure stops the whole
 * bench, so a printed table has the same number of times in each row.
 */
#include "startup.h"

#include "session.h"
#include "viewers.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
using namespace std::chrono_literals;

// Painted: almost nothing of the window is still the black of the empty screen.
bool painted(const QImage &grab) {
    // Samples every second pixel both ways: an 800 x 600 window gives 120000 samples and counts as
    // painted with fewer than 12000 dark ones. A window that is mostly black by design would never
    // pass.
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
                 const QString &label, QSize *size = nullptr) {
    Session session(display, program, arguments);
    if (!session.WaitForWindow(10s) || !session.WaitUntil(painted, 10s))
        return -1;
    // Read before the tracing and the size query, so that neither adds to the result.
    const Clock::time_point paintedAt = Clock::now();
    const double ms = MsBetween(session.StartedAt(), paintedAt);
    TraceMoment("spawn", session.ProcessId(), session.StartedAt(), label);
    TraceMoment("painted", session.ProcessId(), paintedAt, label);
    // The size must be asked for here, while the session still keeps the window open.
    if (size)
        *size = display.SizeOf(session.WindowId());
    return ms;
}

// Takes a copy because it sorts. An even count gives the mean of the middle two: 10, 12, 20 and 30
// give 16.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? -1 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
} // namespace

bool BenchStartup(const QString &viewerProgram, const QString &bareWindowProgram,
                  const QString &smallPicture, const QList<int> &cores, int runs,
                  const QString &otherBuild) {
    XDisplay display;
    if (!display.IsOpen()) {
        std::fprintf(stderr, "bench_walk: no X display\n");
        return false;
    }
    // The viewer from a folder of its own: no settings file, so its first window as it comes.
    QTemporaryDir folder, otherFolder;
    // The link's target is made absolute, since a relative one would be resolved from the
    // temporary folder. Both folders are deleted on return, so they have to outlive every start.
    const QString viewer = folder.filePath(QStringLiteral("imageviewer"));
    QFile::link(QFileInfo(viewerProgram).absoluteFilePath(), viewer);
    const QString viewerB = otherFolder.filePath(QStringLiteral("imageviewer"));
    if (!otherBuild.isEmpty())
        QFile::link(QFileInfo(otherBuild).absoluteFilePath(), viewerB);
    QSize size;
    if (startupMs(display, viewer, {}, QStringLiteral("unpinned"), &size) < 0 || size.isEmpty()) {
        std::fprintf(stderr, "bench_walk: the viewer's window never showed\n");
        return false;
    }
    struct Program {
        QString name, path;
        QStringList arguments;
    };
    // The bare window must stay at index 1, where the table looks up its times for the last
    // column; new programs go at the end.
    QList<Program> programs{{QStringLiteral("imageviewer"), viewer, {}},
                            {QStringLiteral("bare Qt window"),
                             bareWindowProgram,
                             {QString::number(size.width()), QString::number(size.height())}},
                            {QStringLiteral("Qt window with the viewer's widgets"),
                             bareWindowProgram,
                             {QString::number(size.width()), QString::number(size.height()),
                              QStringLiteral("widgets")}}};
    if (!smallPicture.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("feh")).isEmpty())
        programs.append({QStringLiteral("feh, a small picture"),
                         QStringLiteral("feh"),
                         {QStringLiteral("--geometry"), QStringLiteral("+0+0"), smallPicture}});
    if (!otherBuild.isEmpty())
        programs.append({QStringLiteral("imageviewer-B"), viewerB, {}});
    // These times are thrown away. The round shows early that each program can start, and leaves
    // its files in the system's cache before anything is measured.
    for (const Program &program : programs)
        if (startupMs(display, program.path, program.arguments, QStringLiteral("unpinned")) < 0) {
            std::fprintf(stderr, "bench_walk: %s never showed\n", qPrintable(program.name));
            return false;
        }
    struct Case {
        CpuSet cpus;
        QList<std::vector<double>> times;
    };
    QList<Case> cases;
    for (const int count : cores)
        cases.append({firstCpus(count), QList<std::vector<double>>(programs.size())});
    for (int run = 0; run < runs; ++run)
        for (int c = 0; c < cases.size(); ++c) {
            // Both orders shift by one each run, so no program or CPU set keeps the same place:
            // three programs go 0, 1, 2, then 1, 2, 0. Times are stored by program index, not by
            // turn.
            Case &at = cases[(c + run) % cases.size()];
            for (int k = 0; k < programs.size(); ++k) {
                const int which = (k + run) % int(programs.size());
                const Program &program = programs.at(which);
                // taskset replaces itself with the program and keeps the process id, so the window
                // search by id still works. Its own short run is part of every time, the bare
                // window's too.
                const double ms =
                    startupMs(display, QStringLiteral("taskset"),
                              QStringList{QStringLiteral("-c"), at.cpus.list, program.path} +
                                  program.arguments,
                              QStringLiteral("%1 cpus=%2").arg(program.name).arg(at.cpus.count));
                if (ms < 0) {
                    std::fprintf(stderr, "bench_walk: a start-up of %s failed\n",
                                 qPrintable(program.name));
                    return false;
                }
                at.times[which].push_back(ms);
            }
        }
    std::printf("#### Start-up to the painted window\n\n");
    std::printf("Spawn until the X server shows the window's content, client %dx%d (feh: its "
                "picture's size), every program pinned with taskset, %d runs interleaved, "
                "medians (range); %s.%s\n\n",
                size.width(), size.height(), runs, qPrintable(MachineLine()),
                otherBuild.isEmpty()
                    ? ""
                    : qPrintable(QStringLiteral(" imageviewer-B: %1.").arg(otherBuild)));
    std::printf("| usable cores | program | start-up | against the bare window |\n"
                "|---|---|---|---|\n");
    for (const Case &at : cases) {
        // The ratio is taken within one CPU set: a median of 80 ms against a bare 50 ms prints
        // 1.60x, and the bare window's own row 1.00x.
        const double bare = median(at.times.at(1));
        for (int k = 0; k < programs.size(); ++k) {
            const std::vector<double> &times = at.times.at(k);
            const double m = median(times);
            std::printf("| %d (CPUs %s) | %s | %.1f ms (%.1f to %.1f) | %.2fx |\n", at.cpus.count,
                        qPrintable(at.cpus.list), qPrintable(programs.at(k).name), m,
                        *std::min_element(times.begin(), times.end()),
                        *std::max_element(times.begin(), times.end()), m / bare);
        }
    }
    std::printf("\n");
    std::fflush(stdout);
    return true;
}
