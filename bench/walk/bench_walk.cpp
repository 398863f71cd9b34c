// Walking a folder with a held key, the first large picture in a fresh process, and start-up,
// measured on a real X server as a user sees it. Run under Xvfb with a window manager (run.sh
// does both); the parts named run in that order, each printing its Markdown tables:
//   bench_walk [walk] [firstload] [firstloadpng] [startup] --viewer PATH [--bare PATH] [--photos
//   DIR]
//              [--cores 8,2] [--walk-runs N] [--first-load-runs N] [--startup-runs N]
//              [--only imageviewer|feh|nsxiv]
//   bench_walk snap --pid PID --out FILE.png   (what a program's window shows now)
// --cores: the walk, the first load and the start-up pin every program to that many CPUs with
// taskset, each number in turn. --viewer-b PATH: another build of the viewer, which the walk,
// the first load and the start-up take in turns with the first (before and after a change).
#include "benchreport.h"
#include "firstload.h"
#include "photos.h"
#include "startup.h"
#include "walk.h"
#include "xdisplay.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    auto option = [&](const char *name, const QString &fallback = QString()) {
        const qsizetype at = arguments.indexOf(QString::fromLatin1(name));
        return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
    };
    if (arguments.value(1) == QLatin1String("snap")) {
        XDisplay display;
        const Window window = display.FindWindowOf(pid_t(option("--pid").toInt()));
        return window && display.Grab(window).save(option("--out")) ? 0 : 1;
    }
    QStringList parts;
    for (const QString &argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1String("--")))
            break;
        parts.append(argument);
    }
    const QString viewer = option("--viewer");
    const QStringList known{QStringLiteral("walk"), QStringLiteral("firstload"),
                            QStringLiteral("firstloadpng"), QStringLiteral("startup")};
    if (viewer.isEmpty() || parts.isEmpty() ||
        std::any_of(parts.cbegin(), parts.cend(),
                    [&known](const QString &part) { return !known.contains(part); })) {
        std::fprintf(stderr,
                     "usage: bench_walk [walk] [firstload] [firstloadpng] [startup] "
                     "--viewer PATH [--bare PATH] "
                     "[--photos DIR] [--cores 8,2] [--walk-runs N] [--first-load-runs N] "
                     "[--startup-runs N] [--only imageviewer|feh|nsxiv] [--viewer-b PATH]\n");
        return 2;
    }
    QList<int> cores;
    for (const QString &count : option("--cores", QStringLiteral("8,2")).split(u','))
        if (count.toInt() > 0)
            cores.append(count.toInt());
    const QString photos =
        option("--photos", QDir::tempPath() + QStringLiteral("/imageviewer-walk-photos"));

    PrintBenchHeading("bench_walk");
    bool ok = true;
    for (const QString &part : parts) {
        if (part == QLatin1String("walk")) {
            WalkOptions options;
            options.viewerProgram = viewer;
            options.photoFolder = photos;
            options.cores = cores;
            options.runs = option("--walk-runs", QStringLiteral("3")).toInt();
            options.only = option("--only");
            options.otherBuild = option("--viewer-b");
            ok = BenchWalk(options) && ok;
        } else if (part.startsWith(QLatin1String("firstload"))) {
            FirstLoadOptions options;
            options.viewerProgram = viewer;
            const bool png = part == QLatin1String("firstloadpng");
            options.format = png ? "png" : "jpeg";
            options.folder =
                photos + (png ? QStringLiteral("-first-load-png") : QStringLiteral("-first-load"));
            options.cores = cores;
            options.runs = option("--first-load-runs", QStringLiteral("5")).toInt();
            options.otherBuild = option("--viewer-b");
            ok = BenchFirstLoad(options) && ok;
        } else {
            const int runs = option("--startup-runs", QStringLiteral("20")).toInt();
            const FirstLoadPictures pictures =
                EnsureFirstLoadPictures(photos + QStringLiteral("-first-load"), "jpeg");
            ok = BenchStartup(viewer, option("--bare"), pictures.small, cores, runs,
                              option("--viewer-b")) &&
                 ok;
        }
    }
    return ok ? 0 : 1;
}
