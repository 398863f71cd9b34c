/*
 * Times the viewer's start-up and measures its peak memory, taking each sample from a new child
 * process whose printed output is parsed here. BenchStartup sets the viewer against a bare Qt
 * window. BenchPeakMemory opens every case at natural size and then fitted, and relates its peak
 * to that of an empty window. A failed child travels up as a negative number. Both print a
 * Markdown table, and the memory run also stores two ratios in the caller's figures.
 */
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
    // The child prints an absolute time, so its clock must be the one behind spawnNs. A spawn at
    // 5,000,000,000 ns and a print at 5,182,000,000 ns give 182 ms.
    return double(exposedNs - run.spawnNs) / 1e6;
}

// The medians of the two commands' start-ups, run in turns after an untimed run of each, so that
// a change in the machine's load touches both alike; negative when either ever fails.
std::pair<double, double> interleavedStartups(const QStringList &first, const QStringList &second,
                                              int runs) {
    if (startupMs(first) < 0 || startupMs(second) < 0)
        return {-1, -1};
    std::vector<double> firstTimes, secondTimes;
    for (int i = 0; i < runs; ++i) {
        // Each goes first every other turn.
        const bool firstFirst = i % 2 == 0;
        const double a = startupMs(firstFirst ? first : second);
        const double b = startupMs(firstFirst ? second : first);
        if (a < 0 || b < 0)
            return {-1, -1};
        // On odd turns a holds the second command's time, so the swap is undone here before the
        // medians are taken.
        firstTimes.push_back(firstFirst ? a : b);
        secondTimes.push_back(firstFirst ? b : a);
    }
    return {Median(firstTimes), Median(secondTimes)};
}

// The defaults stand for a failed run: a negative mib means that no figure was read.
struct Peak {
    double mib = -1;
    bool shown = false;
};

Peak peakOf(const QString &exeFolder, bool fit, const QString &file) {
    const ProcessResult run =
        RunProcess(PeakMemoryCommand(exeFolder, fit, file), ChildOutput::Capture);
    const QList<QByteArray> fields = run.output.trimmed().split(' ');
    Peak peak;
    // The child must print exactly two fields with one space between them; empty output or an
    // extra space counts as a failure.
    if (!run.started || run.exitCode != 0 || fields.size() != 2)
        return peak;
    // The first field is in KiB, so 204800 becomes 200 MiB.
    peak.mib = double(fields[0].toLongLong()) / 1024;
    peak.shown = fields[1] == "1";
    return peak;
}
} // namespace

void BenchStartup(const QString &exeFolder, int runs) {
    const auto [viewer, bare] = interleavedStartups(StartupViewerCommand(exeFolder),
                                                    StartupBareWindowCommand(320, 240), runs);
    MarkdownTable table({QStringLiteral("program"), QStringLiteral("spawn to exposed")});
    table.AddRow({QStringLiteral("viewer (Initialize, CreateForm, Start)"), FormatMs(viewer)});
    table.AddRow({QStringLiteral("bare Qt window (QApplication, QWidget::show)"), FormatMs(bare)});
    table.AddRow({QStringLiteral("ratio"), FormatRatio(viewer, bare)});
    table.Print(
        QStringLiteral("Start-up to the shown window"),
        QStringLiteral("A new process each, the two in turns, median of %1 each.").arg(runs));
}

void BenchPeakMemory(const QString &exeFolder, const QList<MemoryCase> &cases,
                     TargetFigures &figures) {
    // An empty path measures the viewer with no picture; this baseline is subtracted from every
    // later peak.
    const Peak empty = peakOf(exeFolder, false, QString());
    const auto mib = [](double value) { return QString::number(value, 'f', 1) + " MiB"; };
    MarkdownTable table({QStringLiteral("viewer"), QStringLiteral("peak"),
                         QStringLiteral("over the empty window"),
                         QStringLiteral("(peak - empty window) / picture buffer")});
    table.AddRow({QStringLiteral("empty window"), empty.mib < 0 ? "FAILED" : mib(empty.mib)});
    for (const bool fit : {false, true}) {
        for (const MemoryCase &memoryCase : cases) {
            const Peak peak = peakOf(exeFolder, fit, memoryCase.file.path);
            const QString label = QStringLiteral("%1, %2").arg(
                memoryCase.file.format,
                fit ? QStringLiteral("Fit ticked") : QStringLiteral("natural size"));
            // Without the baseline no difference can be formed, so its failure marks every
            // picture's row as failed too.
            if (!peak.shown || peak.mib < 0 || empty.mib < 0) {
                table.AddRow({label, QStringLiteral("FAILED")});
                continue;
            }
            const double buffer = double(memoryCase.pixels) * 4 / (1024 * 1024);
            // With a 60 MiB baseline and a 91.6 MiB buffer, a peak of 300 MiB gives 240 / 91.6,
            // about 2.62.
            const double ratio = (peak.mib - empty.mib) / buffer;
            table.AddRow({label, mib(peak.mib), mib(peak.mib - empty.mib),
                          QString::number(ratio, 'f', 2) + u'x'});
            // The format texts must match those of the cases exactly, or the figure keeps the
            // value the caller gave it; so it does after a failed run.
            if (fit && memoryCase.file.format == QLatin1String("JPEG"))
                figures.fittedJpegPeak = ratio;
            if (fit && memoryCase.file.format == QLatin1String("JPEG, 100 MP"))
                figures.fittedHundredMegapixelJpegPeak = ratio;
        }
    }
    table.Print(QStringLiteral("Peak resident memory (VmHWM)"),
                QStringLiteral("One process each; the picture buffer is width x height x 4 "
                               "bytes (91.6 MiB for 6000 x 4000, 381.5 MiB for 10000 x 10000)."));
}
