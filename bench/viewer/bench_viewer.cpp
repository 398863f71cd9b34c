// The viewer's benchmark: load-to-shown per format against the format's reference decoder,
// fit redraw while resizing, what the fit rendition costs a picture, start-up to the shown
// window and peak memory, each against a floor, with ratios and the targets they meet or miss,
// as Markdown tables headed with the usable core count and the date.
//
//   bench_viewer [--runs N] [--keep DIR]
//                [--only load|png|restarts|progressive|redraw|rendition|startup|memory]
//
// The 24-megapixel pictures are generated on the spot, and the 100-megapixel JPEG when the
// memory is measured (in DIR when given: kept afterwards and reused by the next run);
// --only runs one part, e.g. under a profiler.

#include "Unit1.h"
#include "application.h"
#include "benchreport.h"
#include "benchsections.h"
#include "childmodes.h"
#include "fixtures.h"
#include "sessions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {
constexpr int width = 6000;
constexpr int height = 4000;
constexpr int largeSide = 10000;

// Writes the pictures, or with reuse takes those a previous run left in folder.
bool writeFiles(const QString &folder, bool reuse, QList<BenchFile> &files) {
    const auto path = [&folder](const char *name) {
        return folder + u'/' + QString::fromLatin1(name);
    };
    files = {{QStringLiteral("JPEG"), path("photo.jpg")},
             {QStringLiteral("PNG"), path("photo.png")},
             {QStringLiteral("TIFF"), path("photo.tif")},
             {QStringLiteral("TIFF LZW"), path("lzw.tif")},
             {QStringLiteral("TIFF Deflate"), path("deflate.tif")},
             {QStringLiteral("BMP"), path("photo.bmp")},
             {QStringLiteral("TGA"), path("photo.tga")},
             {QStringLiteral("JP2"), path("photo.jp2")}};
    if (reuse && std::all_of(files.cbegin(), files.cend(),
                             [](const BenchFile &file) { return QFile::exists(file.path); }))
        return true;
    std::fprintf(stderr, "generating %dx%d pictures in %s ...\n", width, height,
                 qPrintable(folder));
    const QImage picture = PhotoLikeImage(width, height);
    QString error;
    const bool ok = WriteWithQt(picture, files[0].path, "jpeg", 90) &&
                    WriteWithQt(picture, files[1].path, "png") &&
                    WriteWithQt(picture, files[2].path, "tiff") &&
                    WriteTiff(picture, files[3].path, COMPRESSION_LZW) &&
                    WriteTiff(picture, files[4].path, COMPRESSION_ADOBE_DEFLATE) &&
                    WriteWithQt(picture, files[5].path, "bmp") &&
                    WriteTga(picture, files[6].path) && WriteJp2(picture, files[7].path, &error);
    if (!ok)
        std::fprintf(stderr, "cannot write the pictures%s%s\n", error.isEmpty() ? "" : ": ",
                     qPrintable(error));
    return ok;
}

// The 100-megapixel JPEG, written unless reuse finds it in folder.
bool writeLargeJpeg(const QString &path, bool reuse) {
    if (reuse && QFile::exists(path))
        return true;
    std::fprintf(stderr, "generating a %dx%d JPEG in %s ...\n", largeSide, largeSide,
                 qPrintable(path));
    return WriteWithQt(PhotoLikeImage(largeSide, largeSide), path, "jpeg", 90);
}

QString verdict(double figure, bool met) {
    return figure < 0 ? QStringLiteral("not measured")
                      : (met ? QStringLiteral("met") : QStringLiteral("MISSED"));
}

void printTargets(const TargetFigures &figures) {
    MarkdownTable table(
        {QStringLiteral("target"), QStringLiteral("figure"), QStringLiteral("verdict")});
    const auto add = [&table](const char *target, double figure, double bound) {
        table.AddRow({QString::fromUtf8(target),
                      figure < 0 ? QStringLiteral("-") : QString::number(figure, 'f', 2) + u'x',
                      verdict(figure, figure <= bound)});
    };
    add("JPEG load to shown within 1.15x of djpeg", figures.jpegOverDjpeg, 1.15);
    add("fit redraw within 2x of the plain draw", figures.fitRedrawOverPlain, 2);
    add("24-MP JPEG fitted: (peak - empty window) within 1.2x of the picture buffer",
        figures.fittedJpegPeak, 1.2);
    add("100-MP JPEG fitted: (peak - empty window) within 1.2x of the picture buffer",
        figures.fittedHundredMegapixelJpegPeak, 1.2);
    table.Print(QStringLiteral("Targets"));
}
} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int child = RunChildMode(argc, argv);
    if (child >= 0)
        return child;

    int runs = 5;
    QString keep;
    QString only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc)
            keep = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = QString::fromLocal8Bit(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--keep DIR] "
                         "[--only load|png|restarts|progressive|redraw|rendition|startup|memory]\n",
                         argv[0]);
            return 2;
        }
    }

    // A private runtime folder for this run and its children, so Qt has no cause to warn.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    TApplication application(argc, argv);
    application.Initialize();
    QTemporaryDir exeFolder;
    QTemporaryDir scratch;
    if (!exeFolder.isValid() || !scratch.isValid())
        return 1;
    const QString folder = keep.isEmpty() ? scratch.path() : keep;
    if (!QDir().mkpath(folder))
        return 1;
    QList<BenchFile> files;
    if (!writeFiles(folder, !keep.isEmpty(), files))
        return 1;

    PrintBenchHeading("bench_viewer");
    std::printf("Platform %s, Qt %s, 24-megapixel photo-like pictures.\n\n",
                qgetenv("QT_QPA_PLATFORM").constData(), qVersion());
    const auto wanted = [&only](const char *part) {
        return only.isEmpty() || only == QLatin1String(part);
    };
    TargetFigures figures;
    TForm1 *form = StartViewer(exeFolder.path());
    if (wanted("load"))
        BenchLoadTimes(form, files, runs, figures);
    if (wanted("png")) {
        const BenchFile screenshot{QStringLiteral("PNG, screenshot-like"),
                                   folder + QStringLiteral("/screenshot.png")};
        if ((keep.isEmpty() || !QFile::exists(screenshot.path)) &&
            !WriteScreenshotPng(screenshot.path, width, height))
            return 1;
        BenchPngLoads(form, {files[1], screenshot}, runs);
    }
    if (wanted("restarts") && !BenchRestartLoads(folder, !keep.isEmpty(), runs))
        return 1;
    if (wanted("progressive") && !BenchProgressiveLoads(folder, !keep.isEmpty(), runs))
        return 1;
    if (wanted("redraw"))
        BenchFitRedraw(form, files.first().path, 6, figures);
    if (wanted("rendition"))
        BenchFitRendition(form, files.first().path, std::max(runs, 9));
    StopViewer();
    if (wanted("startup"))
        BenchStartup(exeFolder.path(), runs);
    if (wanted("memory")) {
        const BenchFile large{QStringLiteral("JPEG, 100 MP"),
                              folder + QStringLiteral("/large.jpg")};
        if (!writeLargeJpeg(large.path, !keep.isEmpty()))
            return 1;
        QList<MemoryCase> cases;
        for (const BenchFile &file : files)
            cases.append({file, qint64(width) * height});
        cases.append({large, qint64(largeSide) * largeSide});
        BenchPeakMemory(exeFolder.path(), cases, figures);
    }
    printTargets(figures);
    return 0;
}
