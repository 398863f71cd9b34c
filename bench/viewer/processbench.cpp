#include "benchsections.h"

#include "childmodes.h"
#include "childprocess.h"
#include "measure.h"

#include <cstdio>
#include <vector>

namespace {
// Milliseconds from the spawn to the moment the child printed; negative on failure.
double startupMs(const QStringList &command) {
    const ProcessResult run = RunProcess(command, ChildOutput::Capture);
    bool ok = false;
    const qint64 exposedNs = run.output.trimmed().toLongLong(&ok);
    if (!run.started || run.exitCode != 0 || !ok)
        return -1;
    return double(exposedNs - run.spawnNs) / 1e6;
}

double medianStartup(const QStringList &command, int runs) {
    if (startupMs(command) < 0)
        return -1;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double ms = startupMs(command);
        if (ms < 0)
            return -1;
        times.push_back(ms);
    }
    return Median(times);
}

struct Peak {
    double mib = -1;
    bool shown = false;
};

Peak peakOf(const QString &exeFolder, bool fit, const QString &file) {
    const ProcessResult run =
        RunProcess(PeakMemoryCommand(exeFolder, fit, file), ChildOutput::Capture);
    const QList<QByteArray> fields = run.output.trimmed().split(' ');
    Peak peak;
    if (!run.started || run.exitCode != 0 || fields.size() != 2)
        return peak;
    peak.mib = double(fields[0].toLongLong()) / 1024;
    peak.shown = fields[1] == "1";
    return peak;
}
} // namespace

void BenchStartup(const QString &exeFolder, int runs) {
    std::printf("\n3. Start-up to the shown window (new process each, spawn until exposed), "
                "median of %d\n\n",
                runs);
    const double viewer = medianStartup(StartupViewerCommand(exeFolder), runs);
    const double bare = medianStartup(StartupBareWindowCommand(320, 240), runs);
    std::printf("   %-58s %8.1f ms\n", "viewer (Initialize, CreateForm, Start, exposed)", viewer);
    std::printf("   %-58s %8.1f ms\n", "bare Qt window (QApplication, QWidget::show, exposed)",
                bare);
    if (viewer > 0 && bare > 0)
        std::printf("   ratio %.2fx\n", viewer / bare);
}

void BenchPeakMemory(const QString &exeFolder, const QList<BenchFile> &files, int pixels,
                     TargetFigures &figures) {
    const double buffer = double(pixels) * 4 / (1024 * 1024);
    const Peak empty = peakOf(exeFolder, false, QString());
    std::printf("\n4. Peak resident memory (VmHWM), one process each; pixel buffer 6000x4000x4 = "
                "%.1f MiB\n\n",
                buffer);
    std::printf("   %-34s %10.1f MiB\n", "viewer, empty window", empty.mib);
    std::printf("   %-34s %10s %10s %12s\n", "viewer, picture shown", "peak MiB", "over empty",
                "/(buf+empty)");
    for (const bool fit : {false, true}) {
        for (const BenchFile &file : files) {
            const Peak peak = peakOf(exeFolder, fit, file.path);
            const QString label = QStringLiteral("%1, %2").arg(
                file.format, fit ? QStringLiteral("Fit ticked") : QStringLiteral("natural size"));
            if (!peak.shown || peak.mib < 0 || empty.mib < 0) {
                std::printf("   %-34s %10s\n", qPrintable(label), "FAILED");
                continue;
            }
            const double ratio = peak.mib / (buffer + empty.mib);
            std::printf("   %-34s %10.1f %10.1f %11.2fx\n", qPrintable(label), peak.mib,
                        peak.mib - empty.mib, ratio);
            if (file.format == QLatin1String("JPEG"))
                figures.peakOverBufferAndEmpty = std::max(figures.peakOverBufferAndEmpty, ratio);
        }
    }
    std::fflush(stdout);
}
