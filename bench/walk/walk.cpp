#include "walk.h"

#include "photos.h"
#include "session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <thread>

namespace {
using namespace std::chrono_literals;

constexpr int WindowWidth = 1200;
constexpr int WindowHeight = 800;
// The viewer's side panel; its image area is what is left of the same client size.
constexpr int PanelWidth = 150;

struct Viewer {
    QString name;
    QString program;
    QStringList arguments;
    QString workingFolder;
    const char *nextKey;
    // From a shown window to the first picture shown, as a user would do it.
    std::function<bool(XDisplay &, Session &)> prepare;
};

struct WalkResult {
    bool ok = false;
    QString failure;
    int drawn = 0;        // pictures newly shown from the first press on
    double settleMs = 0;  // from the release to the last change of the window
    int lastPosition = 0; // the picture shown at the end, by its place in the folder
};

// The names as the folder lists them: the order the viewer's file list shows.
QStringList folderOrder(const QString &folder) {
    QStringList names;
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name.endsWith(QLatin1String(".jpg")))
                names.append(name);
        }
        ::closedir(dir);
    }
    return names;
}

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

bool stableFor(Session &session, XDisplay &display, std::chrono::milliseconds quiet,
               std::chrono::milliseconds timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    size_t last = 0;
    Clock::time_point since = Clock::now();
    while (Clock::now() < end) {
        const QImage grab = display.Grab(session.WindowId());
        const size_t hash =
            grab.isNull() ? 0 : qHashBits(grab.constBits(), size_t(grab.sizeInBytes()));
        if (hash != last) {
            last = hash;
            since = Clock::now();
        } else if (Clock::now() - since >= quiet) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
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
    if (!viewer.prepare(display, session) ||
        !session.WaitUntil([first](const QImage &grab) { return PictureShown(grab) == first; },
                           15s) ||
        !stableFor(session, display, 300ms, 10s)) {
        // What the window showed instead, to see why.
        const QString snapshot =
            options.photoFolder + QStringLiteral("/../failed-%1.png").arg(viewer.name);
        display.Grab(session.WindowId()).save(snapshot);
        result.failure = QStringLiteral("the first picture never settled (see %1)").arg(snapshot);
        return result;
    }

    // The key is held on a connection of its own, on time whatever the camera does.
    std::atomic<bool> released{false};
    Clock::time_point releasedAt;
    const Clock::time_point pressedAt = Clock::now();
    std::thread holder([&] {
        XDisplay keyboard;
        keyboard.Key(viewer.nextKey, true);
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
        const Clock::time_point now = Clock::now();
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
        if (picture >= 0 && picture != shown) {
            shown = picture;
            ++result.drawn;
        }
    }
    holder.join();
    result.ok = true;
    result.settleMs = MsBetween(releasedAt, lastChange);
    for (int i = 0; i < order.size(); ++i)
        if (markerOf(order.at(i)) == shown)
            result.lastPosition = i;
    return result;
}

// The viewer as a user starts it: its settings give the window's place and size, the side
// panel and the folder in the folder box; then Fit, the folder, the first name.
Viewer ourViewer(const WalkOptions &options, const QString &sessionFolder,
                 const QString &photoFolder) {
    const QString program = sessionFolder + QStringLiteral("/imageviewer");
    QFile::remove(program);
    QFile::link(QFileInfo(options.viewerProgram).absoluteFilePath(), program);
    QFile ini(sessionFolder + QStringLiteral("/imageviewer.ini"));
    if (ini.open(QIODevice::WriteOnly))
        // The outer frame around a client area of the others' window size (openbox's frame).
        ini.write(QStringLiteral("[Form]\nX=0\nY=0\nW=%1\nH=%2\n[Pan1]\nW=%3\n[Cbb1]\nN=1\n"
                                 "S1=\"%4/\"\n")
                      .arg(WindowWidth + 2)
                      .arg(WindowHeight + 25)
                      .arg(PanelWidth)
                      .arg(photoFolder)
                      .toUtf8());
    Viewer viewer{QStringLiteral("imageviewer"), program, {}, sessionFolder, "Down", {}};
    viewer.prepare = [](XDisplay &display, Session &session) {
        if (!stableFor(session, display, 300ms, 10s))
            return false;
        const Window window = session.WindowId();
        const QSize client = display.SizeOf(window);
        display.Focus(window);
        // Fit, in the status line's left corner.
        display.Click(window, 12, client.height() - 12);
        // The folder box: open it, take its first entry.
        display.Click(window, (25 + PanelWidth) / 2, 12);
        std::this_thread::sleep_for(400ms);
        display.Tap("Return");
        std::this_thread::sleep_for(300ms);
        // The first name.
        display.Click(window, PanelWidth / 2, 25 + 8);
        return true;
    };
    return viewer;
}

Viewer otherViewer(const QString &name, const QStringList &options, const char *nextKey,
                   const QString &photoFolder, const QStringList &order) {
    QStringList arguments = options;
    for (const QString &file : order)
        arguments.append(photoFolder + u'/' + file);
    Viewer viewer{name, name, arguments, QString(), nextKey, {}};
    viewer.prepare = [](XDisplay &display, Session &session) {
        display.Focus(session.WindowId());
        return true;
    };
    return viewer;
}
} // namespace

bool BenchWalk(const WalkOptions &options) {
    XDisplay display;
    if (!display.IsOpen()) {
        std::fprintf(stderr, "bench_walk: no X display\n");
        return false;
    }
    std::printf("Making the pictures (%d of %dx%d, JPEG quality 90, 4:2:0) in %s ...\n", PhotoCount,
                PhotoWidth, PhotoHeight, qPrintable(options.photoFolder));
    std::fflush(stdout);
    EnsurePhotos(options.photoFolder);
    const QStringList order = folderOrder(options.photoFolder);
    if (order.size() != PhotoCount) {
        std::fprintf(stderr, "bench_walk: the picture folder is incomplete\n");
        return false;
    }
    display.SetKeyRepeat(options.intervalMs, options.intervalMs);

    QTemporaryDir sessionFolder;
    QList<Viewer> viewers{ourViewer(options, sessionFolder.path(), options.photoFolder)};
    const QString geometry = QStringLiteral("%1x%2+0+0").arg(WindowWidth).arg(WindowHeight);
    if (!QStandardPaths::findExecutable(QStringLiteral("feh")).isEmpty())
        viewers.append(
            otherViewer(QStringLiteral("feh"),
                        {QStringLiteral("--geometry"), geometry, QStringLiteral("--scale-down")},
                        "Right", options.photoFolder, order));
    if (!QStandardPaths::findExecutable(QStringLiteral("nsxiv")).isEmpty())
        viewers.append(otherViewer(QStringLiteral("nsxiv"),
                                   {QStringLiteral("-g"), geometry, QStringLiteral("-s"),
                                    QStringLiteral("f"), QStringLiteral("-b")},
                                   "n", options.photoFolder, order));

    if (!options.only.isEmpty())
        viewers.removeIf([&](const Viewer &v) { return v.name != options.only; });

    QHash<QString, QList<WalkResult>> results;
    for (int run = 0; run < options.runs; ++run)
        for (int k = 0; k < viewers.size(); ++k) {
            const Viewer &viewer = viewers.at((k + run) % viewers.size());
            const WalkResult result = walkOnce(display, viewer, order, options);
            std::printf("  run %d %-12s %s\n", run + 1, qPrintable(viewer.name),
                        result.ok ? qPrintable(QStringLiteral("%1 drawn, settled %2 ms after "
                                                              "the release, at picture %3")
                                                   .arg(result.drawn)
                                                   .arg(result.settleMs, 0, 'f', 0)
                                                   .arg(result.lastPosition + 1))
                                  : qPrintable(result.failure));
            std::fflush(stdout);
            results[viewer.name].append(result);
        }

    std::printf("\nHolding the next-picture key through %d pictures of %dx%d: %d presses %d ms "
                "apart, window %dx%d, fitted; %d interleaved runs, medians (range). Settle: from "
                "the release until the window last changed (below 0: it had stopped before)\n",
                PhotoCount, PhotoWidth, PhotoHeight, options.presses, options.intervalMs,
                WindowWidth, WindowHeight, options.runs);
    std::printf("%s\n\n", qPrintable(MachineLine()));
    std::printf("| viewer | pictures drawn | settle after release | last picture | drawn vs "
                "feh | settle vs feh |\n|---|---|---|---|---|---|\n");
    auto summary = [&](const QString &name, auto field) {
        std::vector<double> values;
        for (const WalkResult &r : results.value(name))
            if (r.ok)
                values.push_back(double(field(r)));
        return values;
    };
    auto range = [](const std::vector<double> &v, int decimals) {
        if (v.empty())
            return QStringLiteral("failed");
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return QStringLiteral("%1 (%2 to %3)")
            .arg(median(v), 0, 'f', decimals)
            .arg(*lo, 0, 'f', decimals)
            .arg(*hi, 0, 'f', decimals);
    };
    const std::vector<double> fehDrawn =
        summary("feh", [](const WalkResult &r) { return r.drawn; });
    const std::vector<double> fehSettle =
        summary("feh", [](const WalkResult &r) { return r.settleMs; });
    bool any = false;
    for (const Viewer &viewer : viewers) {
        const auto drawn = summary(viewer.name, [](const WalkResult &r) { return r.drawn; });
        const auto settle = summary(viewer.name, [](const WalkResult &r) { return r.settleMs; });
        const auto last =
            summary(viewer.name, [](const WalkResult &r) { return r.lastPosition + 1; });
        any = any || !drawn.empty();
        QString versusDrawn = QStringLiteral("-"), versusSettle = QStringLiteral("-");
        if (!drawn.empty() && !fehDrawn.empty() && median(fehDrawn) > 0)
            versusDrawn = QStringLiteral("%1x").arg(median(drawn) / median(fehDrawn), 0, 'f', 2);
        if (!settle.empty() && !fehSettle.empty())
            versusSettle = QStringLiteral("%1%2 ms")
                               .arg(median(settle) >= median(fehSettle) ? "+" : "")
                               .arg(median(settle) - median(fehSettle), 0, 'f', 0);
        std::printf("| %s | %s | %s ms | %s | %s | %s |\n", qPrintable(viewer.name),
                    qPrintable(range(drawn, 0)), qPrintable(range(settle, 0)),
                    qPrintable(range(last, 0)), qPrintable(versusDrawn), qPrintable(versusSettle));
    }
    std::fflush(stdout);
    return any;
}
