/*
 * Turns a program into a Viewer record: the command line that starts it, the key for the next
 * picture, and a prepare function that brings its open window to the first picture. The walk
 * starts the command in a Session and then calls prepare, which returns an empty string on success
 * and the reason otherwise. pinnedTo changes the command line alone, so a pinned viewer keeps its
 * name and its prepare. firstCpus makes the CPU list it takes, and stableFor waits for a window at
 * rest.
 */
#include "viewers.h"

#include "photos.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <sched.h>

#include <thread>

using namespace std::chrono_literals;

Viewer ourViewer(const QString &program, const QString &sessionFolder, const QString &photoFolder,
                 bool fit) {
    const QString link = sessionFolder + QStringLiteral("/imageviewer");
    // QFile::link does not replace an existing file, so a link from an earlier call has to go
    // first. The target is made absolute because a relative one would be resolved from the session
    // folder.
    QFile::remove(link);
    QFile::link(QFileInfo(program).absoluteFilePath(), link);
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
    Viewer viewer{QStringLiteral("imageviewer"), link, {}, sessionFolder, "Down", {}};
    viewer.prepare = [fit](XDisplay &display, Session &session) {
        // The client size is read once, so the window must have its final size by then: the click
        // on Fit is placed from the bottom edge, at y = 788 for a height of 800.
        if (!stableFor(session, display, 300ms, 10s))
            return QStringLiteral("the window never settled");
        const Window window = session.WindowId();
        const QSize client = display.SizeOf(window);
        display.Focus(window);
        // The folder box: open it, take its first entry.
        display.Click(window, (25 + PanelWidth) / 2, 12);
        std::this_thread::sleep_for(400ms);
        display.Tap("Return");
        std::this_thread::sleep_for(300ms);
        // Fit, in the status line's left corner.
        const int fitX = 12, fitY = client.height() - 12;
        if (fit)
            display.Click(window, fitX, fitY);
        // The first name, which also gives the file list the keyboard.
        const int nameX = PanelWidth / 2, nameY = 25 + 8;
        display.Click(window, nameX, nameY);
        const auto anyShown = [](const QImage &grab) {
            return PictureShown(grab) >= 0 || SmallPictureShare(grab) > 0.001;
        };
        if (!session.WaitUntil(anyShown, 15s) || !stableFor(session, display, 300ms, 10s))
            return QStringLiteral("the first picture never showed");
        if (!fit)
            return QString();
        // The picture shows fitted, or the click on Fit was lost: in a fresh window the first
        // click on the box does not tick it here, whether before or after the folder box's and
        // with a pause after the pointer's move, and the second does. Once more, and the name
        // again for the keyboard.
        const auto fitted = [](const QImage &grab) {
            const int shown = PictureShown(grab);
            return shown >= 0 ? FittingOf(grab, shown) == Fitting::Fitted
                              : SmallPictureShare(grab) > 0.5;
        };
        // Each round tests before it clicks, so a box that has already taken is left alone.
        for (int tries = 0; tries < 3; ++tries) {
            if (session.WaitUntil(fitted, 1s))
                return QString();
            display.Click(window, fitX, fitY);
            std::this_thread::sleep_for(300ms);
            display.Click(window, nameX, nameY);
            stableFor(session, display, 300ms, 10s);
        }
        return QStringLiteral("the Fit box never took: the picture does not show fitted");
    };
    return viewer;
}

// Any name but feh gets nsxiv's options and key. Both programs open the first file by themselves,
// so prepare just gives the window the keyboard and leaves the wait for the picture to the caller.
Viewer otherViewer(const QString &name, const QStringList &files, bool fit) {
    const QString geometry = QStringLiteral("%1x%2+0+0").arg(WindowWidth).arg(WindowHeight);
    QStringList arguments;
    const char *nextKey = "Right";
    if (name == QLatin1String("feh")) {
        arguments = {QStringLiteral("--geometry"), geometry};
        if (fit)
            arguments.append(QStringLiteral("--scale-down"));
    } else {
        arguments = {QStringLiteral("-g"), geometry, QStringLiteral("-b")};
        arguments += fit ? QStringList{QStringLiteral("-s"), QStringLiteral("f")}
                         : QStringList{QStringLiteral("-z"), QStringLiteral("100")};
        nextKey = "n";
    }
    arguments += files;
    Viewer viewer{name, name, arguments, QString(), nextKey, {}};
    viewer.prepare = [](XDisplay &display, Session &session) {
        display.Focus(session.WindowId());
        return QString();
    };
    return viewer;
}

// Prepending in reverse order gives "taskset -c 0-1 program arguments". The viewer comes by value,
// so the caller's own stays unpinned and can be pinned to another set next.
Viewer pinnedTo(Viewer viewer, const QString &cpus) {
    viewer.arguments.prepend(viewer.program);
    viewer.arguments.prepend(cpus);
    viewer.arguments.prepend(QStringLiteral("-c"));
    viewer.program = QStringLiteral("taskset");
    return viewer;
}

// With CPUs 0 to 3, 6 and 7 allowed and a count of 5, the first run ends at the gap as 0-3, the
// second ends at the count as 6, and the result is "0-3,6" with count 5. When the affinity cannot
// be read, the list is empty and the count 0.
CpuSet firstCpus(int count) {
    CpuSet set;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return set;
    // As taskset reads it: runs of CPUs as "first-last", joined by commas.
    QStringList runs;
    for (int cpu = 0; cpu < CPU_SETSIZE && set.count < count; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        int last = cpu;
        while (last + 1 < CPU_SETSIZE && set.count + (last - cpu + 1) < count &&
               CPU_ISSET(last + 1, &allowed))
            ++last;
        runs.append(last == cpu ? QString::number(cpu)
                                : QStringLiteral("%1-%2").arg(cpu).arg(last));
        set.count += last - cpu + 1;
        cpu = last;
    }
    set.list = runs.join(u',');
    return set;
}

// Keeps a hash of the last grab, not the image, which is valid only until the next grab. A change
// restarts the quiet time: with 300 ms asked for, a change seen at 200 ms puts the earliest
// success at 500 ms.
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
