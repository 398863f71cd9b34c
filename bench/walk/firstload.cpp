/*
 * Measures how long viewers take from a key press to a large picture on screen, for the first one
 * in a fresh process and for the one after it. BenchFirstLoad makes the pictures, runs every
 * viewer in every case round by round, and prints a Markdown table. Each run is one call of
 * loadsOf, which starts the viewer, waits for the small picture to settle, presses the key and
 * watches the window's pixels. Results are stored by viewer and round, with -1 for a failed run,
 * so that ratios compare runs of the same round.
 */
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

// A session's two large pictures, key press to shown, in ms (negative: not measured).
struct Loads {
    // Stay negative until measured. A first time can be present while the run as a whole failed.
    double first = -1;
    double next = -1;
    // Empty only when both pictures were timed and both showed at the size asked for.
    QString failure;
    bool wrongSize = false; // shown fitted where it should not be, or the other way round
};

Loads loadsOf(XDisplay &display, const Viewer &viewer, bool fit, const QString &label) {
    Loads loads;
    // Every session from the same memory: this VM hands free 2 MiB blocks back to the host 2 s
    // after they are freed, so a huge-page allocation made within 2 s of another program's exit
    // takes back cheap pages that a user's first load, after seconds of anything, does not.
    std::this_thread::sleep_for(3s);
    // The viewer's process belongs to this object, so each call measures a new one.
    Session session(display, viewer.program, viewer.arguments, viewer.workingFolder);
    if (!session.Started() || !session.WaitForWindow(10s)) {
        loads.failure = QStringLiteral("no window");
        return loads;
    }
    // prepare returns the reason it failed, or an empty string when the viewer is ready.
    if (const QString why = viewer.prepare(display, session); !why.isEmpty()) {
        loads.failure = why;
        return loads;
    }
    // Work still going on from the start would otherwise be counted in the first load.
    if (!stableFor(session, display, 400ms, 15s)) {
        loads.failure = QStringLiteral("the small picture never settled");
        return loads;
    }
    // A large picture already in the window would match the first grab and give a time close to
    // zero.
    if (PictureShown(display.Grab(session.WindowId())) >= 0) {
        loads.failure = QStringLiteral("a large picture showed before the key");
        return loads;
    }
    // Takes the time before the key is sent and again after the grab that shows the picture, so
    // one grab and its check are part of every result. Gives -1 when the picture has not shown
    // within 20 s.
    const auto timeTo = [&](int picture, const char *key, const char *shown) {
        const Clock::time_point pressed = Clock::now();
        display.Key(viewer.nextKey, true);
        display.Key(viewer.nextKey, false);
        // Sends the key events out now, so they do not wait in a buffer while the clock runs.
        display.Sync();
        TraceMoment(key, session.ProcessId(), pressed, label);
        while (Clock::now() - pressed < 20s) {
            const QImage grab = display.Grab(session.WindowId());
            if (!grab.isNull() && PictureShown(grab) == picture) {
                const Clock::time_point at = Clock::now();
                TraceMoment(shown, session.ProcessId(), at, label);
                return MsBetween(pressed, at);
            }
            // Keeps the polling from taking up a whole CPU, at the price of up to about a
            // millisecond or so in the result.
            std::this_thread::sleep_for(1ms);
        }
        return -1.0;
    };
    // Once it has settled, whether the picture shows as the case asks.
    const auto asAsked = [&](int picture) {
        stableFor(session, display, 400ms, 10s);
        const Fitting shown = FittingOf(display.Grab(session.WindowId()), picture);
        if (shown == (fit ? Fitting::Fitted : Fitting::NaturalSize))
            return true;
        // Marks more than a failed run: BenchFirstLoad gives up the whole table on it.
        loads.wrongSize = true;
        loads.failure = fit ? QStringLiteral("the picture does not show fitted")
                            : QStringLiteral("the picture does not show at natural size");
        return false;
    };
    loads.first = timeTo(0, "key", "shown");
    if (loads.first < 0) {
        loads.failure = QStringLiteral("the large picture never showed");
        return loads;
    }
    // The second key press waits for this check, and so for the first picture to settle; the next
    // load is then not mixed with the rest of the first.
    if (!asAsked(0))
        return loads;
    // The next large picture, as a user goes on once the first has shown.
    loads.next = timeTo(1, "next-key", "next-shown");
    // No early return is needed here: a failure of either kind is already recorded in loads.
    if (loads.next < 0)
        loads.failure = QStringLiteral("the next picture never showed");
    else
        asAsked(1);
    return loads;
}

// Takes a copy, since sorting would lose the order by round that medianRatio relies on. With an
// even count it averages the middle two: 290, 300, 310 and 400 give 305. An empty list gives -1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? -1 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of the ratios of the runs taken in the same round.
double medianRatio(const std::vector<double> &of, const std::vector<double> &to) {
    // Both lists are indexed by round, so they must come with their -1 entries still in place.
    // Times of 300 and 200 against 150 and 400 give ratios of 2 and 0.5, and a median of 1.25. A
    // round in which either side failed is left out.
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(of.size(), to.size()); ++i)
        if (of[i] >= 0 && to[i] > 0)
            ratios.push_back(of[i] / to[i]);
    return median(ratios);
}

QString ratio(double value) {
    // Negative is median's answer to an empty list, so a dash means that no round had both times.
    return value < 0 ? QStringLiteral("-") : QStringLiteral("%1x").arg(value, 0, 'f', 2);
}

QString range(const std::vector<double> &v) {
    // Expects the failed runs to be filtered out already; a -1 would show up as the lowest time.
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

    // One folder for each build, so the two do not share what a session leaves there. Both last
    // until this function returns, and so through all rounds.
    QTemporaryDir sessionFolder, otherBuildFolder;
    const bool withNsxiv = !QStandardPaths::findExecutable(QStringLiteral("nsxiv")).isEmpty();
    const bool withOtherBuild = !options.otherBuild.isEmpty();
    struct Case {
        bool fit;
        CpuSet cpus;
        // first[v][r] is viewer v in round r.
        QList<std::vector<double>> first, next; // by viewer, one a round
    };
    QList<Case> cases;
    QStringList names;
    // Core counts of 8 and 2 give four cases: 8 fitted, 8 natural size, 2 fitted, 2 natural size.
    for (const int cores : options.cores)
        for (const bool fit : {true, false})
            cases.append({fit, firstCpus(cores), {}, {}});
    const QStringList files{pictures.small, pictures.large, pictures.next};
    for (int run = 0; run < options.runs; ++run)
        for (int c = 0; c < cases.size(); ++c) {
            // Starts one case further on in each round, so that slow changes in the machine do not
            // fall on the same case every time: four cases run as 0 1 2 3, then 1 2 3 0.
            Case &at = cases[(c + run) % cases.size()];
            // The order is fixed for all rounds, because results and names go by index. Our viewer
            // must stay at 0, where the table looks for it.
            QList<Viewer> viewers{
                ourViewer(options.viewerProgram, sessionFolder.path(), options.folder, at.fit),
                otherViewer(QStringLiteral("feh"), files, at.fit)};
            if (withNsxiv)
                viewers.append(otherViewer(QStringLiteral("nsxiv"), files, at.fit));
            if (withOtherBuild) {
                viewers.append(
                    ourViewer(options.otherBuild, otherBuildFolder.path(), options.folder, at.fit));
                viewers.last().name = QStringLiteral("imageviewer-B");
            }
            const int viewerCount = int(viewers.size());
            if (names.isEmpty())
                for (const Viewer &viewer : viewers)
                    names.append(viewer.name);
            // Makes the lists in the first round; later the size is the same and the results stay.
            at.first.resize(viewerCount);
            at.next.resize(viewerCount);
            for (int k = 0; k < viewerCount; ++k) {
                // Rotates the viewers in the same way, while which still files each result under
                // its own viewer.
                const int which = (k + run) % viewerCount;
                const QString label = QStringLiteral("%1 cpus=%2 fit=%3 run=%4")
                                          .arg(viewers[which].name)
                                          .arg(at.cpus.count)
                                          .arg(int(at.fit))
                                          .arg(run + 1);
                const Loads loads =
                    loadsOf(display, pinnedTo(viewers[which], at.cpus.list), at.fit, label);
                std::fprintf(stderr, "  run %d, %d CPUs, %s, %-12s %s\n", run + 1, at.cpus.count,
                             at.fit ? "fitted" : "natural size", qPrintable(viewers[which].name),
                             qPrintable(loads.failure.isEmpty()
                                            ? QStringLiteral("%1 ms, the next %2 ms")
                                                  .arg(loads.first, 0, 'f', 0)
                                                  .arg(loads.next, 0, 'f', 0)
                                            : loads.failure));
                if (loads.wrongSize) {
                    // A row of the wrong size is worse than none.
                    std::fprintf(stderr, "bench_walk: %s, %s: no table\n",
                                 qPrintable(viewers[which].name), qPrintable(loads.failure));
                    // Nothing has gone to standard output yet, so no half table is left behind.
                    return false;
                }
                // A round's ratios need both of its loads.
                at.first[which].push_back(loads.failure.isEmpty() ? loads.first : -1);
                at.next[which].push_back(loads.failure.isEmpty() ? loads.next : -1);
            }
        }

    std::printf("#### The first 24-MP %s in a fresh process, key press to the picture shown\n\n",
                std::strcmp(options.format, "png") == 0 ? "PNG" : "JPEG");
    std::printf("Each viewer started anew 3 s after the last one ended and brought to a small "
                "picture, then the next-picture key pressed once until the 24-MP photo shows "
                "(first), and once more, when it has settled, until the next 24-MP photo shows "
                "(next); window %dx%d, every viewer pinned with taskset; %d rounds interleaved "
                "with the other viewers and cases, medians (range); ratios are medians of the "
                "rounds' ratios. Fitted or natural size checked in the framebuffer after each "
                "load.\n\n",
                WindowWidth, WindowHeight, options.runs);
    if (withOtherBuild)
        std::printf("imageviewer-B: %s, in turns with the others.\n\n",
                    qPrintable(options.otherBuild));
    QString header = QStringLiteral("| usable cores | picture | imageviewer first | next | first "
                                    "/ next |");
    QString rule = QStringLiteral("|---|---|---|---|---|");
    // Starts at 1 because viewer 0 has its own columns at the front of the row.
    for (int v = 1; v < names.size(); ++v) {
        header += QStringLiteral(" %1 first | next | imageviewer / %1 (first) |").arg(names[v]);
        rule += QStringLiteral("---|---|---|");
    }
    std::printf("%s\n%s\n", qPrintable(header), qPrintable(rule));
    // Drops the -1 entries for range. medianRatio gets the unfiltered lists, since filtering would
    // shift the rounds against each other.
    const auto kept = [](const std::vector<double> &v) {
        std::vector<double> out;
        for (const double x : v)
            if (x >= 0)
                out.push_back(x);
        return out;
    };
    bool any = false;
    for (const Case &at : cases) {
        // With no rounds run the lists were never sized, and at.first[0] would not exist.
        if (at.first.isEmpty())
            continue;
        // Success asks for one good run of our viewer in any case; failures of the others only
        // show in the table.
        any = any || !kept(at.first[0]).empty();
        QString row = QStringLiteral("| %1 (CPUs %2) | %3 | %4 | %5 | %6 |")
                          .arg(at.cpus.count)
                          .arg(at.cpus.list,
                               at.fit ? QStringLiteral("fitted") : QStringLiteral("natural size"))
                          .arg(range(kept(at.first[0])), range(kept(at.next[0])))
                          .arg(ratio(medianRatio(at.first[0], at.next[0])));
        // Our time over the other viewer's, so a value below 1 means that ours was faster.
        for (int v = 1; v < names.size(); ++v)
            row += QStringLiteral(" %1 | %2 | %3 |")
                       .arg(range(kept(at.first[v])), range(kept(at.next[v])),
                            ratio(medianRatio(at.first[0], at.first[v])));
        std::printf("%s\n", qPrintable(row));
    }
    std::printf("\n");
    // Pushes the table out before a later part writes its progress to standard error.
    std::fflush(stdout);
    return any;
}
