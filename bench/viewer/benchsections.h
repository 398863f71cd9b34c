#pragma once

#include <QList>
#include <QString>

class TForm1;

struct BenchFile {
    QString format; // "JPEG", "PNG", "TIFF LZW", ...
    QString path;
};

// Figures the closing summary judges against the targets; negative when not measured.
struct TargetFigures {
    double jpegOverDjpeg = -1;
    double fitRedrawOverPlain = -1;
    double peakOverBufferAndEmpty = -1;
};

// Load-to-shown time per file against the format's reference decoder.
void BenchLoadTimes(TForm1 *form, const QList<BenchFile> &files, int runs, TargetFigures &figures);
// Resize steps with the JPEG shown and Fit ticked, against a window drawing a prepared image.
void BenchFitRedraw(TForm1 *form, const QString &jpeg, int passes, TargetFigures &figures);
// The viewer's start-up to its shown window against a bare Qt window, each in a new process.
void BenchStartup(const QString &exeFolder, int runs);
// Peak resident memory, one process per measurement.
void BenchPeakMemory(const QString &exeFolder, const QList<BenchFile> &files, int pixels,
                     TargetFigures &figures);
