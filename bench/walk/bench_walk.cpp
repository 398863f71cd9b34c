// Walking a folder with a held key and starting up, measured on a real X server as a user
// sees it. Run under Xvfb with a window manager (run.sh does both):
//   bench_walk walk --viewer PATH [--photos DIR] [--runs N] [--only imageviewer|feh|nsxiv]
//   bench_walk startup --viewer PATH --bare PATH [--runs N]
//   bench_walk snap --pid PID --out FILE.png   (what a program's window shows now)
#include "startup.h"
#include "walk.h"
#include "xdisplay.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    auto option = [&](const char *name, const QString &fallback = QString()) {
        const qsizetype at = arguments.indexOf(QString::fromLatin1(name));
        return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : fallback;
    };
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("snap")) {
        XDisplay display;
        const Window window = display.FindWindowOf(pid_t(option("--pid").toInt()));
        return window && display.Grab(window).save(option("--out")) ? 0 : 1;
    }
    const QString viewer = option("--viewer");
    if (viewer.isEmpty() || (mode != QLatin1String("walk") && mode != QLatin1String("startup"))) {
        std::fprintf(stderr, "usage: bench_walk walk|startup --viewer PATH [--bare PATH] "
                             "[--photos DIR] [--runs N]\n");
        return 2;
    }
    if (mode == QLatin1String("startup")) {
        const int runs = option("--runs", QStringLiteral("20")).toInt();
        return BenchStartup(viewer, option("--bare"), runs) ? 0 : 1;
    }
    WalkOptions options;
    options.viewerProgram = viewer;
    options.photoFolder =
        option("--photos", QDir::tempPath() + QStringLiteral("/imageviewer-walk-photos"));
    options.runs = option("--runs", QStringLiteral("3")).toInt();
    options.only = option("--only");
    return BenchWalk(options) ? 0 : 1;
}
