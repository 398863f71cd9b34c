#include "benchsections.h"

#include "benchreport.h"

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
    const double viewer = medianStartup(StartupViewerCommand(exeFolder), runs);
    const double bare = medianStartup(StartupBareWindowCommand(320, 240), runs);
    MarkdownTable table({QStringLiteral("program"), QStringLiteral("spawn to exposed")});
    table.AddRow({QStringLiteral("viewer (Initialize, CreateForm, Start)"), FormatMs(viewer)});
    table.AddRow({QStringLiteral("bare Qt window (QApplication, QWidget::show)"), FormatMs(bare)});
    table.AddRow({QStringLiteral("ratio"), FormatRatio(viewer, bare)});
    table.Print(QStringLiteral("Start-up to the shown window"),
                QStringLiteral("A new process each, median of %1.").arg(runs));
}

void BenchPeakMemory(const QString &exeFolder, const QList<BenchFile> &files, int pixels,
                     TargetFigures &figures) {
    const double buffer = double(pixels) * 4 / (1024 * 1024);
    const Peak empty = peakOf(exeFolder, false, QString());
    const auto mib = [](double value) { return QString::number(value, 'f', 1) + " MiB"; };
    MarkdownTable table({QStringLiteral("viewer"), QStringLiteral("peak"),
                         QStringLiteral("over the empty window"),
                         QStringLiteral("peak / (buffer + empty window)")});
    table.AddRow({QStringLiteral("empty window"), empty.mib < 0 ? "FAILED" : mib(empty.mib)});
    for (const bool fit : {false, true}) {
        for (const BenchFile &file : files) {
            const Peak peak = peakOf(exeFolder, fit, file.path);
            const QString label = QStringLiteral("%1, %2").arg(
                file.format, fit ? QStringLiteral("Fit ticked") : QStringLiteral("natural size"));
            if (!peak.shown || peak.mib < 0 || empty.mib < 0) {
                table.AddRow({label, QStringLiteral("FAILED")});
                continue;
            }
            const double ratio = peak.mib / (buffer + empty.mib);
            table.AddRow({label, mib(peak.mib), mib(peak.mib - empty.mib),
                          QString::number(ratio, 'f', 2) + u'x'});
            if (file.format == QLatin1String("JPEG"))
                figures.peakOverBufferAndEmpty = std::max(figures.peakOverBufferAndEmpty, ratio);
        }
    }
    table.Print(QStringLiteral("Peak resident memory (VmHWM)"),
                QStringLiteral("One process each; the pixel buffer of 6000 x 4000 x 4 bytes is "
                               "%1.")
                    .arg(mib(buffer)));
}
