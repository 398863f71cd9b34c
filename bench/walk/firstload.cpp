#include "firstload.h"

#include "photos.h"
#include "session.h"
#include "viewers.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;

// Milliseconds from the key press to the first grab that shows the large picture; negative,
// with the reason in failure, when it cannot be measured.
double firstLoadMs(XDisplay &display, const Viewer &viewer, const QString &label,
                   QString &failure) {
    Session session(display, viewer.program, viewer.arguments, viewer.workingFolder);
    if (!session.Started() || !session.WaitForWindow(10s)) {
        failure = QStringLiteral("no window");
        return -1;
    }
    if (!viewer.prepare(display, session) || !stableFor(session, display, 400ms, 15s)) {
        failure = QStringLiteral("the small picture never settled");
        return -1;
    }
    if (PictureShown(display.Grab(session.WindowId())) == 0) {
        failure = QStringLiteral("the large picture showed before the key");
        return -1;
    }
    const Clock::time_point pressed = Clock::now();
    display.Key(viewer.nextKey, true);
    display.Key(viewer.nextKey, false);
    display.Sync();
    TraceMoment("key", session.ProcessId(), pressed, label);
    while (Clock::now() - pressed < 20s) {
        const QImage grab = display.Grab(session.WindowId());
        if (!grab.isNull() && PictureShown(grab) == 0) {
            const Clock::time_point shown = Clock::now();
            TraceMoment("shown", session.ProcessId(), shown, label);
            return MsBetween(pressed, shown);
        }
        std::this_thread::sleep_for(1ms);
    }
    failure = QStringLiteral("the large picture never showed");
    return -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? -1 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of the ratios of the runs taken in the same round.
double medianRatio(const std::vector<double> &of, const std::vector<double> &to) {
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(of.size(), to.size()); ++i)
        if (to[i] > 0)
            ratios.push_back(of[i] / to[i]);
    return median(ratios);
}

QString range(const std::vector<double> &v) {
    if (v.empty())
        return QStringLiteral("failed");
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1 ms (%2 to %3)")
        .arg(median(v), 0, 'f', 0)
        .arg(*lo, 0, 'f', 0)
        .arg(*hi, 0, 'f', 0);
}
} // namespace

bool BenchFirstLoad(const FirstLoadOptions &options) {
    XDisplay display;
    if (!display.IsOpen()) {
        std::fprintf(stderr, "bench_walk: no X display\n");
        return false;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("feh")).isEmpty()) {
        std::fprintf(stderr, "bench_walk: the first-load bench needs feh\n");
        return false;
    }
    std::fprintf(stderr, "Making the first-load pictures in %s ...\n", qPrintable(options.folder));
    const FirstLoadPictures pictures = EnsureFirstLoadPictures(options.folder, options.format);
    if (pictures.large.isEmpty()) {
        std::fprintf(stderr, "bench_walk: cannot make the first-load pictures\n");
        return false;
    }

    QTemporaryDir sessionFolder, otherBuildFolder;
    const bool withOtherBuild = !options.otherBuild.isEmpty();
    const int viewerCount = withOtherBuild ? 3 : 2;
    struct Case {
        bool fit;
        CpuSet cpus;
        std::vector<double> times[3]; // the viewer's, feh's, the other build's
    };
    QList<Case> cases;
    for (const int cores : options.cores)
        for (const bool fit : {true, false})
            cases.append({fit, firstCpus(cores), {}});
    for (int run = 0; run < options.runs; ++run)
        for (int c = 0; c < cases.size(); ++c) {
            Case &at = cases[(c + run) % cases.size()];
            QList<Viewer> viewers{
                ourViewer(options.viewerProgram, sessionFolder.path(), options.folder, at.fit),
                otherViewer(QStringLiteral("feh"), {pictures.small, pictures.large}, at.fit)};
            if (withOtherBuild) {
                viewers.append(
                    ourViewer(options.otherBuild, otherBuildFolder.path(), options.folder, at.fit));
                viewers.last().name = QStringLiteral("imageviewer-B");
            }
            for (int k = 0; k < viewerCount; ++k) {
                const int which = (k + run) % viewerCount;
                QString failure;
                const QString label = QStringLiteral("%1 cpus=%2 fit=%3 run=%4")
                                          .arg(viewers[which].name)
                                          .arg(at.cpus.count)
                                          .arg(int(at.fit))
                                          .arg(run + 1);
                const double ms =
                    firstLoadMs(display, pinnedTo(viewers[which], at.cpus.list), label, failure);
                std::fprintf(stderr, "  run %d, %d CPUs, %s, %-12s %s\n", run + 1, at.cpus.count,
                             at.fit ? "fitted" : "natural size", qPrintable(viewers[which].name),
                             ms < 0 ? qPrintable(failure)
                                    : qPrintable(QStringLiteral("%1 ms").arg(ms, 0, 'f', 0)));
                if (ms >= 0)
                    at.times[which].push_back(ms);
            }
        }

    std::printf("#### The first 24-MP %s in a fresh process, key press to the picture shown\n\n",
                std::strcmp(options.format, "png") == 0 ? "PNG" : "JPEG");
    std::printf("Each viewer started anew and brought to a small picture, then the next-picture "
                "key pressed once until the 24-MP photo shows; window %dx%d, both viewers pinned "
                "with taskset; %d runs interleaved with the other viewer and cases, medians "
                "(range).\n\n",
                WindowWidth, WindowHeight, options.runs);
    if (withOtherBuild)
        std::printf("imageviewer-B: %s, in turns with the others.\n\n",
                    qPrintable(options.otherBuild));
    std::printf("| usable cores | picture | imageviewer | feh | imageviewer / feh |%s\n"
                "|---|---|---|---|---|%s\n",
                withOtherBuild ? " imageviewer-B | B / imageviewer (median of the runs' ratios) |"
                               : "",
                withOtherBuild ? "---|---|" : "");
    bool any = false;
    for (const Case &at : cases) {
        const double viewer = median(at.times[0]), feh = median(at.times[1]);
        any = any || viewer >= 0;
        std::printf(
            "| %d (CPUs %s) | %s | %s | %s | %s |%s\n", at.cpus.count, qPrintable(at.cpus.list),
            at.fit ? "fitted" : "natural size", qPrintable(range(at.times[0])),
            qPrintable(range(at.times[1])),
            viewer >= 0 && feh > 0 ? qPrintable(QStringLiteral("%1x").arg(viewer / feh, 0, 'f', 2))
                                   : "-",
            withOtherBuild ? qPrintable(QStringLiteral(" %1 | %2x |")
                                            .arg(range(at.times[2]))
                                            .arg(medianRatio(at.times[2], at.times[0]), 0, 'f', 2))
                           : "");
    }
    std::printf("\n");
    std::fflush(stdout);
    return any;
}
