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
    // (peak - empty window) / picture buffer, Fit ticked
    double fittedJpegPeak = -1;
    double fittedHundredMegapixelJpegPeak = -1;
};

// A picture whose peak memory is measured, and its size in pixels.
struct MemoryCase {
    BenchFile file;
    qint64 pixels;
};

// Load-to-shown time per file against the format's reference decoder.
void BenchLoadTimes(TForm1 *form, const QList<BenchFile> &files, int runs, TargetFigures &figures);
// The PNG loads against libpng and Qt's reader, and the inflate alone by zlib, libdeflate and
// ISA-L.
void BenchPngLoads(TForm1 *form, const QList<BenchFile> &files, int runs);
// A 24-MP JPEG with a restart marker after every row of MCUs and the same without, written
// into folder with cjpeg (or, with reuse, taken from there), loaded by the registry on the
// usable cores, against djpeg -scale 1/8 on one core. False when cjpeg fails.
bool BenchRestartLoads(const QString &folder, bool reuse, int runs);
// A 24-MP progressive JPEG (cjpeg -progressive), written into folder or, with reuse, taken from
// there, loaded by the registry on the usable cores, against libjpeg-turbo on one decompressor
// in this process and djpeg, full size and at 1/8, on one core. False when cjpeg fails.
bool BenchProgressiveLoads(const QString &folder, bool reuse, int runs);
// A screenshot-like PNG of the given size.
bool WriteScreenshotPng(const QString &path, int width, int height);
// Resize steps with the JPEG shown and Fit ticked, on every usable core and on two, against a
// window drawing a prepared image.
void BenchFitRedraw(TForm1 *form, const QString &jpeg, int passes, TargetFigures &figures);
// What showing a decoded picture fitted costs: the rendition alone, the picture handed to the
// image control and painted, and a repaint, on every usable core and on two.
void BenchFitRendition(TForm1 *form, const QString &jpeg, int runs);
// The viewer's start-up to its shown window against a bare Qt window, each in a new process.
void BenchStartup(const QString &exeFolder, int runs);
// Peak resident memory, one process per measurement.
void BenchPeakMemory(const QString &exeFolder, const QList<MemoryCase> &cases,
                     TargetFigures &figures);
