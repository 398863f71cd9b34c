/*
 * Measures how viewers keep up while the next-picture key is held. BenchWalk makes the pictures,
 * sets the server's key repeat and lists the viewers and CPU sets; for every combination in each
 * run, walkOnce starts a fresh session, holds the key and watches the window until it rests. The
 * results are kept per CPU set and viewer name, failed walks included, and printTable leaves those
 * out when it reduces the rest to medians and ranges. The key repeat must be set before the first
 * walk, since the time of the release is worked out from it.
 */
#include "walk.h"

#include "photos.h"
#include "session.h"
#include "viewers.h"

#include <QHash>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace {
using namespace std::chrono_literals;

// When ok is false, failure holds the reason and the numbers keep their zeros.
struct WalkResult {
    bool ok = false;
    QString failure;
    int drawn = 0;        // pictures newly shown from the first press on
    double settleMs = 0;  // from the release to the last change of the window
    int lastPosition = 0; // the picture shown at the end, by its place in the folder
};

// Takes the two characters at index 5 as a number counted from 1, so "07" there gives 6, to
// compare with PictureShown. Characters that are no number give -1, which matches no shown
// picture.
int markerOf(const QString &name) {
    return name.mid(5, 2).toInt() - 1;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

WalkResult walkOnce(XDisplay &display, const Viewer &viewer, const QStringList &order,
                    const WalkOptions &options) {
    WalkResult result;
    Session session(display, viewer.program, viewer.arguments, viewer.workingFolder);
    if (!session.Started() || !session.WaitForWindow(10s)) {
        result.failure = QStringLiteral("no window");
        return result;
    }
    const int first = markerOf(order.first());
    QString failure = viewer.prepare(display, session);
    // prepare may return before any picture shows, as the one for feh and nsxiv does, so the wait
    // for the first picture of the order is made here for every viewer.
    if (failure.isEmpty() &&
        (!session.WaitUntil([first](const QImage &grab) { return PictureShown(grab) == first; },
                            15s) ||
         !stableFor(session, display, 300ms, 10s)))
        failure = QStringLiteral("the first picture never settled");
    // The walk is a fitted one for every viewer.
    if (failure.isEmpty() && FittingOf(display.Grab(session.WindowId()), first) != Fitting::Fitted)
        failure = QStringLiteral("the first picture does not show fitted");
    if (!failure.isEmpty()) {
        // What the window showed instead, to see why.
        const QString snapshot =
            options.photoFolder + QStringLiteral("/../failed-%1.png").arg(viewer.name);
        display.Grab(session.WindowId()).save(snapshot);
        result.failure = QStringLiteral("%1 (see %2)").arg(failure, snapshot);
        return result;
    }

    // The key is held on a connection of its own, on time whatever the camera does.
    std::atomic<bool> released{false};
    // Not atomic itself: the holder writes it before it sets released, and the loop below reads it
    // only once released is true.
    Clock::time_point releasedAt;
    const Clock::time_point pressedAt = Clock::now();
    std::thread holder([&] {
        XDisplay keyboard;
        keyboard.Key(viewer.nextKey, true);
        // The release falls halfway between two repeats, so that neither is gained or lost by a
        // small delay: 49 presses 40 ms apart have the last repeat at 1920 ms and the release at
        // 1940 ms. Counting from pressedAt keeps the time of opening the connection out of it.
        std::this_thread::sleep_until(
            pressedAt + std::chrono::milliseconds((options.presses - 1) * options.intervalMs +
                                                  options.intervalMs / 2));
        keyboard.Key(viewer.nextKey, false);
        keyboard.Sync();
        releasedAt = Clock::now();
        released = true;
    });

    int shown = first;
    size_t lastHash = 0;
    Clock::time_point lastChange = pressedAt;
    while (true) {
        // Taken before the grab, so the grab's own duration is not added to the time of a change.
        const Clock::time_point now = Clock::now();
        // Ends once 1.5 s have passed since both the release and the last change; the 30 s limit
        // below ends a walk whose window never rests.
        if (released && now - std::max(releasedAt, lastChange) > 1500ms)
            break;
        if (now - pressedAt > 30s)
            break;
        const QImage grab = display.Grab(session.WindowId());
        if (grab.isNull())
            continue;
        const size_t hash = qHashBits(grab.constBits(), size_t(grab.sizeInBytes()));
        if (hash != lastHash) {
            lastHash = hash;
            lastChange = now;
        }
        const int picture = PictureShown(grab);
        // Counts the changes the camera sees: a picture replaced between two grabs is missed, and
        // a grab with no recognisable picture leaves the count and the last picture as they were.
        // The first picture is not counted, as shown starts with it.
        if (picture >= 0 && picture != shown) {
            shown = picture;
            ++result.drawn;
        }
    }
    // After the 30 s limit the holder may still be running, and releasedAt is read next.
    holder.join();
    result.ok = true;
    result.settleMs = MsBetween(releasedAt, lastChange);
    for (int i = 0; i < order.size(); ++i)
        if (markerOf(order.at(i)) == shown)
            result.lastPosition = i;
    return result;
}

using Results = QHash<QString, QList<WalkResult>>;

QString range(const std::vector<double> &v, int decimals) {
    if (v.empty())
        return QStringLiteral("failed");
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1 (%2 to %3)")
        .arg(median(v), 0, 'f', decimals)
        .arg(*lo, 0, 'f', decimals)
        .arg(*hi, 0, 'f', decimals);
}

// One table: each viewer's medians and ranges, and its ratios to feh's medians.
bool printTable(const QStringList &names, const Results &results) {
    std::printf("| viewer | pictures drawn | settle after release | last picture | drawn vs "
                "feh | settle vs feh |\n|---|---|---|---|---|---|\n");
    // One value for each walk that succeeded, so a viewer with one failure in three runs gets the
    // median of two. A name without results gives an empty list.
    const auto summary = [&](const QString &name, auto field) {
        std::vector<double> values;
        for (const WalkResult &r : results.value(name))
            if (r.ok)
                values.push_back(double(field(r)));
        return values;
    };
    const auto drawnOf = [](const WalkResult &r) { return r.drawn; };
    const auto settleOf = [](const WalkResult &r) { return r.settleMs; };
    const std::vector<double> fehDrawn = summary(QStringLiteral("feh"), drawnOf);
    const std::vector<double> fehSettle = summary(QStringLiteral("feh"), settleOf);
    bool any = false;
    for (const QString &name : names) {
        const auto drawn = summary(name, drawnOf);
        const auto settle = summary(name, settleOf);
        const auto last = summary(name, [](const WalkResult &r) { return r.lastPosition + 1; });
        any = any || !drawn.empty();
        QString versusDrawn = QStringLiteral("-"), versusSettle = QStringLiteral("-");
        // Without successful feh walks, or with a median of 0 to divide by, the column keeps its
        // dash. Medians of 48 and 24 give "2.00x".
        if (!drawn.empty() && !fehDrawn.empty() && median(fehDrawn) > 0)
            versusDrawn = QStringLiteral("%1x").arg(median(drawn) / median(fehDrawn), 0, 'f', 2);
        // A difference, not a ratio, because settle times can be zero or negative. 120 ms against
        // 150 ms gives "-30 ms"; the plus sign has to be added by hand.
        if (!settle.empty() && !fehSettle.empty())
            versusSettle = QStringLiteral("%1%2 ms")
                               .arg(median(settle) >= median(fehSettle) ? "+" : "")
                               .arg(median(settle) - median(fehSettle), 0, 'f', 0);
        std::printf("| %s | %s | %s ms | %s | %s | %s |\n", qPrintable(name),
                    qPrintable(range(drawn, 0)), qPrintable(range(settle, 0)),
                    qPrintable(range(last, 0)), qPrintable(versusDrawn), qPrintable(versusSettle));
    }
    std::printf("\n");
    std::fflush(stdout);
    return any;
}
} // namespace

bool BenchWalk(const WalkOptions &options) {
    XDisplay display;
    if (!display.IsOpen()) {
        std::fprintf(stderr, "bench_walk: no X display\n");
        return false;
    }
    std::fprintf(stderr, "Making the pictures (%d of %dx%d, JPEG quality 90, 4:2:0) in %s ...\n",
                 PhotoCount, PhotoWidth, PhotoHeight, qPrintable(options.photoFolder));
    EnsurePhotos(options.photoFolder);
    const QStringList order = folderOrder(options.photoFolder);
    if (order.size() != PhotoCount) {
        std::fprintf(stderr, "bench_walk: the picture folder is incomplete\n");
        return false;
    }
    // The delay equals the interval so that the presses are evenly spaced from the first on, as
    // the release time in walkOnce assumes.
    display.SetKeyRepeat(options.intervalMs, options.intervalMs);

    // Two folders, because ourViewer uses the same link and settings names for each build. They
    // are deleted when this function returns, so they outlast the walks.
    QTemporaryDir sessionFolder, otherBuildFolder;
    QList<Viewer> viewers{
        ourViewer(options.viewerProgram, sessionFolder.path(), options.photoFolder, true)};
    if (!options.otherBuild.isEmpty()) {
        viewers.append(
            ourViewer(options.otherBuild, otherBuildFolder.path(), options.photoFolder, true));
        // Results are stored by name; under the same one the two builds would be mixed.
        viewers.last().name = QStringLiteral("imageviewer-B");
    }
    QStringList files;
    for (const QString &name : order)
        files.append(options.photoFolder + u'/' + name);
    for (const char *other : {"feh", "nsxiv"})
        if (!QStandardPaths::findExecutable(QString::fromLatin1(other)).isEmpty())
            viewers.append(otherViewer(QString::fromLatin1(other), files, true));
    if (!options.only.isEmpty())
        viewers.removeIf([&](const Viewer &v) { return v.name != options.only; });
    QStringList names;
    for (const Viewer &viewer : viewers)
        names.append(viewer.name);

    // A set may hold fewer CPUs than asked for; the tables print the count it really has.
    QList<CpuSet> sets;
    for (const int cores : options.cores)
        sets.append(firstCpus(cores));
    QList<Results> results(sets.size());
    int failed = 0;
    // Every viewer on every set of CPUs in each run, in an order that turns from run to run,
    // so that a change in the machine's load touches all alike.
    for (int run = 0; run < options.runs; ++run)
        for (int s = 0; s < sets.size(); ++s) {
            // With two sets, run 0 takes them as 0, 1 and run 1 as 1, 0. The viewers turn the same
            // way: of four, run 1 starts with the second and ends with the first.
            const int set = (s + run) % int(sets.size());
            for (int k = 0; k < viewers.size(); ++k) {
                const Viewer viewer =
                    pinnedTo(viewers.at((k + run) % viewers.size()), sets.at(set).list);
                const WalkResult result = walkOnce(display, viewer, order, options);
                std::fprintf(stderr, "  run %d, %d CPUs, %-12s %s\n", run + 1, sets.at(set).count,
                             qPrintable(viewer.name),
                             result.ok ? qPrintable(QStringLiteral("%1 drawn, settled %2 ms after "
                                                                   "the release, at picture %3")
                                                        .arg(result.drawn)
                                                        .arg(result.settleMs, 0, 'f', 0)
                                                        .arg(result.lastPosition + 1))
                                       : qPrintable(result.failure));
                results[set][viewer.name].append(result);
                failed += !result.ok;
            }
        }

    bool any = false;
    for (int set = 0; set < sets.size(); ++set) {
        std::printf("#### Holding the next-picture key, %d usable cores (CPUs %s)\n\n",
                    sets.at(set).count, qPrintable(sets.at(set).list));
        std::printf("%d pictures of %dx%d, %d presses %d ms apart, window %dx%d, fitted; every "
                    "viewer pinned with taskset; %d runs interleaved with the other viewers and "
                    "CPU sets, medians (range). Settle: from the release until the window last "
                    "changed (below 0: it had stopped before).\n\n",
                    PhotoCount, PhotoWidth, PhotoHeight, options.presses, options.intervalMs,
                    WindowWidth, WindowHeight, options.runs);
        // printTable stands first so that it runs even when any is already true; the other way
        // round, later tables would not be printed.
        any = printTable(names, results.at(set)) || any;
    }
    if (failed > 0)
        std::fprintf(stderr, "bench_walk: %d walks failed (above), left out of the tables\n",
                     failed);
    // True needs at least one successful walk and not a single failed one.
    return any && failed == 0;
}
