#pragma once

#include "session.h"
#include "xdisplay.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// The client size every viewer's window gets, as the others' --geometry gives it.
constexpr int WindowWidth = 1200;
constexpr int WindowHeight = 800;
// The viewer's side panel; its image area is what is left of the same client size.
constexpr int PanelWidth = 150;

// A program to compare, as the benches start it and bring it to its first picture.
struct Viewer {
    QString name;
    QString program;
    QStringList arguments;
    QString workingFolder;
    const char *nextKey;
    // From a shown window to the first picture shown, as a user would do it; why not, or empty.
    std::function<QString(XDisplay &, Session &)> prepare;
};

// The viewer as a user starts it from a folder of its own (sessionFolder): its settings give
// the window's place and size, the side panel and photoFolder in the folder box; then the
// folder, the first name of the file list, and Fit when fit (until the picture shows fitted).
Viewer ourViewer(const QString &program, const QString &sessionFolder, const QString &photoFolder,
                 bool fit);
// feh or nsxiv on the files, in that order, in a window of the same client size, fitted when
// fit (feh reduces only, as --scale-down does; nsxiv fits either way).
Viewer otherViewer(const QString &name, const QStringList &files, bool fit);
// The same viewer run by taskset on the given CPUs ("0-1"), every thread and child of it too.
Viewer pinnedTo(Viewer viewer, const QString &cpus);

// The first `count` CPUs this process may run on, as taskset's list ("0-7"), and how many
// those are (fewer when the process may not run on so many).
struct CpuSet {
    QString list;
    int count = 0;
};
CpuSet firstCpus(int count);

// Whether the window stays the same for `quiet`, within `timeout`.
bool stableFor(Session &session, XDisplay &display, std::chrono::milliseconds quiet,
               std::chrono::milliseconds timeout);
