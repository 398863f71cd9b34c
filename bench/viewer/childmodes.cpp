/*
 * Runs one measurement per process: the command builders make argument lists that start this same
 * executable again, and RunChildMode recognises those lists in the new process and dispatches
 * them. The start-up modes print a MonotonicNs time once their window is exposed, so a parent can
 * subtract its own spawn time from it. The peak mode prints a memory figure and a success flag
 * instead. A builder and its branch in RunChildMode have to agree on the order and number of
 * arguments.
 */
#include "childmodes.h"

#include "Unit1.h"
#include "application.h"
#include "measure.h"
#include "sessions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {
const char startupViewerMode[] = "--child-startup-viewer";
const char startupBareMode[] = "--child-startup-bare";
const char peakMode[] = "--child-peak";

QString self() {
    return QCoreApplication::applicationFilePath();
}

int startupViewer(const char *exeFolder) {
    // The entry's own sequence, with the program's name in exeFolder so that its settings
    // file is the bench's.
    static QByteArray argv0 = QByteArray(exeFolder) + "/imageviewer";
    // Static, since Qt needs argc and argv to stay valid for as long as the application object
    // lives.
    static char *arguments[] = {argv0.data(), nullptr};
    static int count = 1;
    return TApplication::Main(count, arguments, [] {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Start();
        if (!WaitUntilExposed(Form1->Widget()))
            throw std::runtime_error("the window was never exposed");
        std::printf("%lld\n", static_cast<long long>(MonotonicNs()));
        // Standard output is fully buffered on a pipe, so the line is pushed out at once.
        std::fflush(stdout);
    });
}

int startupBare(int argc, char **argv, int width, int height) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(width, height);
    window.show();
    if (!WaitUntilExposed(&window))
        return 1;
    std::printf("%lld\n", static_cast<long long>(MonotonicNs()));
    return 0;
}

int peak(int argc, char **argv, const QString &exeFolder, bool fit, const QString &file) {
    TApplication application(argc, argv);
    application.Initialize();
    TForm1 *form = StartViewer(exeFolder);
    if (fit)
        form->CheckBox1->SetIsChecked(true);
    // Stays true without a file, so the empty-window run prints 1. A failed load still exits with
    // 0 and shows only in the second number.
    bool shown = true;
    if (!file.isEmpty()) {
        shown = form->LoadImageFile(file) && form->ImageControl1->Bitmap().Width() > 0;
        form->Widget()->repaint();
        QCoreApplication::processEvents();
    }
    std::printf("%lld %d\n", static_cast<long long>(ProcStatusKiB("VmHWM")), shown ? 1 : 0);
    StopViewer();
    return 0;
}
} // namespace

QStringList StartupViewerCommand(const QString &exeFolder) {
    return {self(), QString::fromLatin1(startupViewerMode), exeFolder};
}

QStringList StartupBareWindowCommand(int width, int height) {
    return {self(), QString::fromLatin1(startupBareMode), QString::number(width),
            QString::number(height)};
}

QStringList PeakMemoryCommand(const QString &exeFolder, bool fit, const QString &file) {
    QStringList command{self(), QString::fromLatin1(peakMode), exeFolder,
                        fit ? QStringLiteral("1") : QStringLiteral("0")};
    // Leaving the file out gives argc 4 instead of 5, which RunChildMode reads as the empty
    // window.
    if (!file.isEmpty())
        command.append(file);
    return command;
}

int RunChildMode(int argc, char **argv) {
    if (argc < 2)
        return -1;
    const char *mode = argv[1];
    if (std::strcmp(mode, startupViewerMode) == 0 && argc == 3)
        return startupViewer(argv[2]);
    // The count of 1 keeps the mode and its arguments from being parsed by Qt.
    if (std::strcmp(mode, startupBareMode) == 0 && argc == 4)
        return startupBare(1, argv, std::atoi(argv[2]), std::atoi(argv[3]));
    if (std::strcmp(mode, peakMode) == 0 && (argc == 4 || argc == 5)) {
        const QString exeFolder = QFile::decodeName(argv[2]);
        const bool fit = std::strcmp(argv[3], "1") == 0;
        const QString file = argc == 5 ? QFile::decodeName(argv[4]) : QString();
        return peak(1, argv, exeFolder, fit, file);
    }
    // A known mode with the wrong number of arguments ends here too.
    return -1;
}
