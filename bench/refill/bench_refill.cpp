// Times the window's refill of the file list (ListBox1Disp) for folders of 1,000, 10,000 and
// 100,000 entries, a fifth of them image names, against a plain opendir/readdir of the same
// folder into a QStringList, and prints the ratio per size.

#include "viewertest.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
bool makeFolder(const QString &folder, int entries) {
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray base = QFile::encodeName(folder);
    for (int i = 0; i < entries; ++i) {
        const QByteArray name = base + (i % 5 == 0 ? "/picture-%1.png" : "/document-%1.txt");
        const QByteArray path = QString::fromUtf8(name).arg(i).toUtf8();
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

QStringList plainRead(const QString &folder) {
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir))
        names.append(QString::fromUtf8(entry->d_name));
    ::closedir(dir);
    return names;
}

// Median wall time in milliseconds of runs of work, after one untimed warm-up run.
double medianMs(int runs, const std::function<void()> &work) {
    work();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}
} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    application.Initialize();

    QTemporaryDir exe;
    QTemporaryDir root;
    if (!exe.isValid() || !root.isValid())
        return 1;
    ViewerSession session(exe.path());
    TForm1 *form = session.form;

    std::printf("%9s %7s %10s %10s %7s %14s\n", "entries", "images", "plain ms", "refill ms",
                "ratio", "refill+show ms");
    for (const int entries : {1000, 10000, 100000}) {
        const QString folder = root.filePath(QStringLiteral("n%1").arg(entries));
        if (!makeFolder(folder, entries)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
            return 1;
        }
        form->ComboBox1->Items().Insert(0, folder + u'/');
        form->ComboBox1->SetItemIndex(-1);
        form->ComboBox1->SetItemIndex(0);
        const int runs = entries >= 100000 ? 9 : 21;

        qsizetype plainCount = 0;
        const double plain = medianMs(runs, [&] { plainCount = plainRead(folder).size(); });
        const double refill = medianMs(runs, [&] { form->ListBox1Disp(); });
        // The refill and the list widget's layout and paint that follow it.
        const double shown = medianMs(runs, [&] {
            form->ListBox1Disp();
            form->ListBox1->Widget()->repaint();
            QCoreApplication::processEvents();
        });
        const int listed = form->ListBox1->Items().Count();
        if (listed != entries / 5 || plainCount != entries + 2) {
            std::fprintf(stderr, "unexpected counts: %d listed, %lld read\n", listed,
                         qlonglong(plainCount));
            return 1;
        }
        std::printf("%9d %7d %10.2f %10.2f %6.2fx %14.2f\n", entries, listed, plain, refill,
                    refill / plain, shown);
    }
    return 0;
}
