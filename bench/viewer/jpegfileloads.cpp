/*
 * Writes 24-megapixel JPEGs with cjpeg, times several decoders on them in turns and prints
 * Markdown tables of the medians. Both benches take the same path: make or reuse the files, list
 * rows of decode work, hand these to InterleavedMediansMs, then pair medians with rows by index.
 * The order of the rows is therefore part of the logic, since fixed indices pick the divisors of
 * the ratio columns. Pixel comparisons run after the timing and change a table cell, not the
 * return value. The progressive bench ends by timing each scan on its own.
 */
#include "benchsections.h"

#include "benchreport.h"
#include "childprocess.h"
#include "codecs.h"
#include "fixtures.h"
#include "jpegprogressive.h"
#include "jpegscandecoder.h"
#include "jpegscanplan.h"
#include "measure.h"
#include "referencedecoders.h"
#include "usablecores.h"

#include <QFile>
#include <QFileInfo>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
// A program that could not be started and one that exits with an error both give false, so a
// missing cjpeg or djpeg counts as a failed run.
bool run(const QStringList &argv) {
    const ProcessResult result = RunProcess(argv, ChildOutput::Discard);
    return result.started && result.exitCode == 0;
}

// The first CPU this process may run on: the one the one-thread references are pinned to.
QString firstCpu() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &cpus))
                return QString::number(cpu);
    // Reached when the affinity query fails or yields no CPU; taskset still needs some number on
    // its command line.
    return QStringLiteral("0");
}

// The picture through cjpeg at quality 90 (4:2:0), once plain and once with a restart marker
// after every row of MCUs, from one PPM: the same coefficients, so the same pixels.
bool writeFiles(const QString &ppm, const QString &plain, const QString &restarts, bool reuse) {
    // Both files must exist to be reused. If either is missing, both are written again, which
    // keeps them derived from one source picture.
    if (reuse && QFile::exists(plain) && QFile::exists(restarts))
        return true;
    std::fprintf(stderr, "generating the JPEGs with and without restart markers ...\n");
    // The chain stops at the first step that fails. The PPM is removed last because both cjpeg
    // calls read it; after a failed cjpeg it stays in the folder, and a failed removal makes the
    // result false too.
    return PhotoLikeImage(6000, 4000).save(ppm, "PPM") &&
           run({QStringLiteral("cjpeg"), QStringLiteral("-quality"), QStringLiteral("90"),
                QStringLiteral("-outfile"), plain, ppm}) &&
           run({QStringLiteral("cjpeg"), QStringLiteral("-quality"), QStringLiteral("90"),
                QStringLiteral("-restart"), QStringLiteral("1"), QStringLiteral("-outfile"),
                restarts, ppm}) &&
           QFile::remove(ppm);
}

// Decimal megabytes with one digit: 5,240,000 bytes become "5.2 MB".
QString megabytes(const QString &path) {
    return QStringLiteral("%1 MB").arg(double(QFileInfo(path).size()) / 1e6, 0, 'f', 1);
}

// djpeg pinned to one CPU, at full size or at 1/8 (the entropy decoding and little else).
std::function<bool()> djpegOn(const QString &cpu, const QString &path, bool scaled) {
    // Each call starts a new process, so the time measured for this work includes launching
    // taskset and djpeg as well as the decoding.
    QStringList argv{QStringLiteral("taskset"), QStringLiteral("-c"), cpu, QStringLiteral("djpeg")};
    if (scaled)
        argv << QStringLiteral("-scale") << QStringLiteral("1/8");
    argv << QStringLiteral("-outfile") << QStringLiteral("/dev/null") << path;
    // The argument list is copied into the closure, which is called long after this function has
    // returned.
    return [argv] { return run(argv); };
}

// Each scan of a progressive file decoded on its own, one after the other on this thread, into
// coefficients already faulted in: what each costs, and so the longest chain of scans that
// follow one another.
void printScanTimes(const QString &path, int runs) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The buffer has to outlive the loops below: decodeJpegScan reads the file through data, which
    // points into it.
    const QByteArray bytes = file.readAll();
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const std::optional<JpegScanPlan> plan = planJpegScans(data, size_t(bytes.size()));
    if (!plan)
        return;
    std::vector<std::vector<double>> times(plan->scans.size());
    for (int run = 0; run < runs; ++run) {
        // Each run starts from new, zeroed coefficients, because a refining scan builds on what
        // earlier scans stored. Values left from the previous run would change the work being
        // timed.
        JpegCoefficientPicture picture = jpegCoefficientLayout(*plan);
        for (JpegComponentCoefficients &component : picture.components) {
            component.allocate(component.blocksWide, component.blocksHigh);
            // Writing the zeros touches the memory now, so the page faults are not charged to the
            // first scan that stores into a block.
            std::fill(component.blocks.begin(), component.blocks.end(), int16_t(0));
        }
        JpegScanProgress progress(plan->scans.size());
        // Going through the scans in file order on one thread means that those a scan depends on
        // are complete before it starts. Its time is then decoding, without waiting.
        for (size_t s = 0; s < plan->scans.size(); ++s) {
            const auto started = std::chrono::steady_clock::now();
            decodeJpegScan(data, *plan, s, picture, progress);
            times[s].push_back(std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - started)
                                   .count());
        }
    }
    MarkdownTable table({QStringLiteral("scan"), QStringLiteral("components"),
                         QStringLiteral("coefficients"), QStringLiteral("bits"),
                         QStringLiteral("data"), QStringLiteral("waits for"),
                         QStringLiteral("time, 1 thread")});
    for (size_t s = 0; s < plan->scans.size(); ++s) {
        const JpegPlannedScan &scan = plan->scans[s];
        QStringList components, before;
        for (const int c : scan.components)
            components << QString::number(c);
        // The plan counts scans from 0 and the table from 1, so index 0 is printed as 1.
        for (const int earlier : scan.before)
            before << QString::number(earlier + 1);
        // Sorted for the median, read at index size / 2: the third of 5 values, or the upper of
        // the middle two of 4. This needs runs to be at least 1.
        std::sort(times[s].begin(), times[s].end());
        // A high approximation of 0 marks the first pass over these coefficients: high 0 with low
        // 2 prints "first, from bit 2". Otherwise the scan adds one bit to values already there:
        // high 2 with low 1 prints "refines bit 1".
        table.AddRow({QString::number(s + 1), components.join(u' '),
                      QStringLiteral("%1-%2").arg(scan.spectralStart).arg(scan.spectralEnd),
                      scan.approximationHigh == 0
                          ? QStringLiteral("first, from bit %1").arg(scan.approximationLow)
                          : QStringLiteral("refines bit %1").arg(scan.approximationLow),
                      QStringLiteral("%1 KB").arg((scan.dataEnd - scan.dataStart) / 1024),
                      before.join(u' '), FormatMs(times[s][times[s].size() / 2])});
    }
    table.Print(QStringLiteral("Its scans, each decoded alone on one thread"),
                QStringLiteral("decodeJpegScan one scan after the other into coefficients "
                               "already faulted in, median of %1 runs. A scan follows, row by "
                               "row, those it waits for.")
                    .arg(runs));
}

// Only a null picture counts as failure here. The pixels are compared later, outside the timed
// work, so that the comparison does not add to the load time.
std::function<bool()> viewerLoad(const QString &path) {
    return [path] { return !TBitmapCodecManager::LoadFromFile(path).isNull(); };
}
} // namespace

// Returns false when the input files cannot be produced. A picture that differs from the reference
// shows as "NO" in the table and leaves the result true.
bool BenchRestartLoads(const QString &folder, bool reuse, int runs) {
    const QString plain = folder + QStringLiteral("/no-restarts.jpg");
    const QString restarts = folder + QStringLiteral("/restart-every-row.jpg");
    if (!writeFiles(folder + QStringLiteral("/photo.ppm"), plain, restarts, reuse))
        return false;
    const int cores = usableCores();
    const QString cpu = firstCpu();
    const auto load = viewerLoad;
    const auto djpeg = [cpu](const QString &path, bool scaled) {
        return djpegOn(cpu, path, scaled);
    };
    // viewer marks the rows whose picture is compared with the reference; the djpeg rows write to
    // /dev/null and leave no pixels to compare.
    struct Row {
        QString path;
        QString decode;
        std::function<bool()> work;
        bool viewer;
    };
    const QString coresName = QStringLiteral("%1 usable cores").arg(cores);
    // Keep this order: medians[1] and medians[3] below refer to these positions, and the rows of
    // one file must be adjacent for its name and size to be printed once.
    const std::vector<Row> rows{
        {restarts, QStringLiteral("viewer's load, ") + coresName, load(restarts), true},
        {restarts, QStringLiteral("djpeg -scale 1/8 (the entropy decoding), 1 core"),
         djpeg(restarts, true), false},
        {restarts, QStringLiteral("djpeg, 1 core"), djpeg(restarts, false), false},
        {plain, QStringLiteral("viewer's load, ") + coresName, load(plain), true},
        {plain, QStringLiteral("djpeg -scale 1/8 (the entropy decoding), 1 core"),
         djpeg(plain, true), false},
        {plain, QStringLiteral("djpeg, 1 core"), djpeg(plain, false), false},
    };
    // rows, work and medians share one index, so row i is described by medians[i].
    std::vector<TimedWork> work;
    for (const Row &row : rows)
        work.push_back({row.work, {}});
    const std::vector<double> medians = InterleavedMediansMs(runs, work);
    // Row 1: the restart file's entropy decoding alone; row 3: the viewer on the file without
    // markers.
    const double entropy = medians[1];
    MarkdownTable table({QStringLiteral("picture"), QStringLiteral("file"),
                         QStringLiteral("decode"), QStringLiteral("time"),
                         QStringLiteral("/ djpeg -scale 1/8 of the restart file, 1 core"),
                         QStringLiteral("/ viewer on the file without markers"),
                         QStringLiteral("same picture as libjpeg-turbo on 1 thread")});
    // The band {0, 4000} spans the full height of the picture. One reference serves both files
    // because restart markers leave the coefficients unchanged. It is decoded after the timing and
    // so does not disturb the medians.
    const QImage reference = DecodeJpegBands(restarts, {{0, 4000}});
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        const bool first = i == 0 || row.path != rows[i - 1].path;
        const bool restartFile = row.path == restarts;
        // The null check matters because two null QImages compare equal: without it, a failed
        // reference and a failed load would be reported as "yes".
        const QString same =
            !row.viewer ? QStringLiteral("-")
            : !reference.isNull() && TBitmapCodecManager::LoadFromFile(row.path) == reference
                ? QStringLiteral("yes")
                : QStringLiteral("NO");
        // With medians of 30 ms for the viewer on the restart file, 60 ms for djpeg at 1/8 of it
        // and 120 ms for the viewer on the plain file, the first row gets the ratios 0.5 and 0.25.
        // The last ratio is left blank in the other rows.
        table.AddRow({first ? (restartFile ? QStringLiteral("restart marker every MCU row")
                                           : QStringLiteral("no restart markers"))
                            : QString(),
                      first ? megabytes(row.path) : QString(), row.decode, FormatMs(medians[i]),
                      FormatRatio(medians[i], entropy),
                      restartFile && row.viewer ? FormatRatio(medians[i], medians[3]) : QString(),
                      same});
    }
    table.Print(QStringLiteral("JPEG restart intervals, 6000 x 4000, quality 90, 4:2:0 (cjpeg)"),
                QStringLiteral("TBitmapCodecManager::LoadFromFile (the display form included) "
                               "and djpeg pinned to CPU %1, median of %2 runs in turns (warm "
                               "cache). \"Same picture\": every pixel of libjpeg-turbo's decode "
                               "of the restart file on one decompressor.")
                    .arg(cpu)
                    .arg(runs));
    return true;
}

bool BenchProgressiveLoads(const QString &folder, bool reuse, int runs) {
    const QString path = folder + QStringLiteral("/progressive.jpg");
    // The steps run in order, PPM, cjpeg, removal, and the first that fails returns false before
    // anything is timed.
    if (!(reuse && QFile::exists(path))) {
        std::fprintf(stderr, "generating the progressive JPEG ...\n");
        const QString ppm = folder + QStringLiteral("/photo.ppm");
        if (!PhotoLikeImage(6000, 4000).save(ppm, "PPM") ||
            !run({QStringLiteral("cjpeg"), QStringLiteral("-quality"), QStringLiteral("90"),
                  QStringLiteral("-progressive"), QStringLiteral("-outfile"), path, ppm}) ||
            !QFile::remove(ppm))
            return false;
    }
    const QString cpu = firstCpu();
    const QString coresName = QStringLiteral("%1 usable cores").arg(usableCores());
    struct Row {
        QString decode;
        std::function<bool()> work;
        bool viewer;
    };
    // The full-size djpeg must stay third, since medians[2] is the divisor of the ratio column.
    const std::vector<Row> rows{
        {QStringLiteral("viewer's load, ") + coresName, viewerLoad(path), true},
        {QStringLiteral("libjpeg-turbo, one decompressor into an RGB32 picture, in this process"),
         [path] {
             // Decodes within this process, so unlike the djpeg rows its time contains no process
             // start.
             return !DecodeJpegBands(path, {{0, 4000}}).isNull();
         },
         false},
        {QStringLiteral("djpeg, 1 core"), djpegOn(cpu, path, false), false},
        {QStringLiteral("djpeg -scale 1/8 (the entropy decoding), 1 core"),
         djpegOn(cpu, path, true), false},
    };
    std::vector<TimedWork> work;
    for (const Row &row : rows)
        work.push_back({row.work, {}});
    const std::vector<double> medians = InterleavedMediansMs(runs, work);
    // The full-size djpeg row is divided by itself and gives a ratio of one; a smaller figure in
    // another row means faster than djpeg.
    const double djpeg = medians[2];
    MarkdownTable table({QStringLiteral("decode"), QStringLiteral("time"),
                         QStringLiteral("/ djpeg, 1 core"),
                         QStringLiteral("same picture as libjpeg-turbo on 1 thread")});
    // The reference is decoded from the same progressive file, so the comparison covers decoding
    // alone and JPEG's encoding loss plays no part in it.
    const QImage reference = DecodeJpegBands(path, {{0, 4000}});
    for (size_t i = 0; i < rows.size(); ++i) {
        // The viewer's picture is loaded once more for this check, because the timed loads keep
        // nothing but whether they succeeded.
        const QString same =
            !rows[i].viewer ? QStringLiteral("-")
            : !reference.isNull() && TBitmapCodecManager::LoadFromFile(path) == reference
                ? QStringLiteral("yes")
                : QStringLiteral("NO");
        table.AddRow({rows[i].decode, FormatMs(medians[i]), FormatRatio(medians[i], djpeg), same});
    }
    table.Print(QStringLiteral("Progressive JPEG, 6000 x 4000, quality 90, 4:2:0, libjpeg's "
                               "script of 10 scans (cjpeg -progressive), %1")
                    .arg(megabytes(path)),
                QStringLiteral("TBitmapCodecManager::LoadFromFile (the display form included) "
                               "and djpeg pinned to CPU %1, median of %2 runs in turns (warm "
                               "cache). \"Same picture\": every pixel of libjpeg-turbo's decode "
                               "on one decompressor.")
                    .arg(cpu)
                    .arg(runs));
    // Reads the file again for a second table. If no scan plan can be made it prints nothing, and
    // the bench still returns true.
    printScanTimes(path, runs);
    return true;
}
