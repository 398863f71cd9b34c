#pragma once

#include <QString>
#include <QStringList>

// Measurements that each need a process of their own (start-up from nothing, peaks that must
// not mix), run by the bench on its own executable.

// Shows the viewer's window exactly as the program's entry does and prints the moment it
// was exposed (MonotonicNs).
QStringList StartupViewerCommand(const QString &exeFolder);
// Shows a bare QWidget of the given size and prints the moment it was exposed.
QStringList StartupBareWindowCommand(int width, int height);
// Shows the viewer's window, optionally ticks Fit, optionally loads file and repaints, then
// prints VmHWM in KiB and whether the picture was shown.
QStringList PeakMemoryCommand(const QString &exeFolder, bool fit, const QString &file);

// Runs the child mode argv names; returns -1 when it names none.
int RunChildMode(int argc, char **argv);
