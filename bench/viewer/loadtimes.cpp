#include "benchsections.h"

#include "Unit1.h"
#include "childprocess.h"
#include "codecs.h"
#include "measure.h"
#include "referencedecoders.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace {
struct Reference {
    QString name;
    std::function<bool()> decode;
};

std::function<bool()> command(const QStringList &argv) {
    return [argv] {
        const ProcessResult run = RunProcess(argv, ChildOutput::Discard);
        return run.started && run.exitCode == 0;
    };
}

QList<Reference> referencesFor(const BenchFile &file, const QString &scratch) {
    const QString &path = file.path;
    const QString cores = QString::number(QThread::idealThreadCount());
    const QString out = scratch + QStringLiteral("/opj_out.ppm");
    if (file.format == QLatin1String("JPEG"))
        return {
            {QStringLiteral("djpeg > /dev/null"),
             command({QStringLiteral("djpeg"), QStringLiteral("-outfile"),
                      QStringLiteral("/dev/null"), path})},
            // Where the time goes: decoding alone, holding the whole picture, holding it on
            // huge pages (faulted in as the decoder writes, or ahead of it by a second thread),
            // and the viewer's codec without the window.
            {QStringLiteral("libjpeg-turbo, one reused row"),
             [path] { return DecodeJpegPlain(path, JpegTarget::ReusedRow); }},
            {QStringLiteral("libjpeg-turbo, whole picture"),
             [path] { return DecodeJpegPlain(path, JpegTarget::Picture); }},
            {QStringLiteral("libjpeg-turbo, picture on huge pages"),
             [path] { return DecodeJpegPlain(path, JpegTarget::HugePagePicture); }},
            {QStringLiteral("libjpeg-turbo, huge pages, pre-faulted"),
             [path] { return DecodeJpegPlain(path, JpegTarget::PrefaultedPicture); }},
            {QStringLiteral("TBitmapCodecManager::LoadFromFile"),
             [path] { return !TBitmapCodecManager::LoadFromFile(path).isNull(); }},
        };
    if (file.format == QLatin1String("PNG"))
        return {{QStringLiteral("libpng png_read_image"), [path] { return DecodePngPlain(path); }}};
    if (file.format == QLatin1String("TIFF"))
        return {{QStringLiteral("libtiff TIFFReadRGBAImage"),
                 [path] { return DecodeTiffPlain(path); }}};
    if (file.format == QLatin1String("BMP"))
        return {{QStringLiteral("fread + 24->32 copy"), [path] { return ReadBmpFloor(path); }}};
    if (file.format == QLatin1String("TGA"))
        return {{QStringLiteral("fread + 24->32 copy"), [path] { return ReadTgaFloor(path); }}};
    if (file.format == QLatin1String("JP2")) {
        const int all = QThread::idealThreadCount();
        return {
            {QStringLiteral("opj_decompress -threads 1"),
             command({QStringLiteral("opj_decompress"), QStringLiteral("-i"), path,
                      QStringLiteral("-o"), out, QStringLiteral("-threads"), QStringLiteral("1")})},
            {QStringLiteral("opj_decompress -threads %1").arg(cores),
             command({QStringLiteral("opj_decompress"), QStringLiteral("-i"), path,
                      QStringLiteral("-o"), out, QStringLiteral("-threads"), cores})},
            {QStringLiteral("libopenjp2 opj_decode, 1 thread"),
             [path] { return DecodeJp2Plain(path, 1); }},
            {QStringLiteral("libopenjp2 opj_decode, %1 threads").arg(cores),
             [path, all] { return DecodeJp2Plain(path, all); }},
        };
    }
    return {};
}

void printTime(double ms) {
    if (ms < 0)
        std::printf(" %10s", "FAILED");
    else
        std::printf(" %10.1f", ms);
}
} // namespace

void BenchLoadTimes(TForm1 *form, const QList<BenchFile> &files, int runs, TargetFigures &figures) {
    std::printf("\n1. Load-to-shown: LoadImageFile + one repaint of the window, median of %d runs "
                "(warm cache; viewer and references in turns)\n",
                runs);
    std::printf("   'natural' = Fit unticked (the start-up state), 'fit' = Fit ticked (includes "
                "making the reduced rendition)\n\n");
    std::printf("%-6s %8s %10s %10s   %-38s %10s %9s %9s\n", "format", "file MB", "natural ms",
                "fit ms", "reference", "ref ms", "nat/ref", "fit/ref");
    const QString scratch = QFileInfo(files.first().path).absolutePath();
    for (const BenchFile &file : files) {
        const auto show = [form, &file] {
            const bool loaded = form->LoadImageFile(file.path);
            form->Widget()->repaint();
            const TBitmap &bitmap = form->ImageControl1->Bitmap();
            return loaded && bitmap.Width() == 6000 && bitmap.Height() == 4000;
        };
        const auto fitBox = [form](bool fit) {
            return [form, fit] { form->CheckBox1->SetIsChecked(fit); };
        };
        const QList<Reference> references = referencesFor(file, scratch);
        std::vector<TimedWork> work{{show, fitBox(false)}, {show, fitBox(true)}};
        for (const Reference &reference : references)
            work.push_back({reference.decode, {}});
        const std::vector<double> medians = InterleavedMediansMs(runs, work);
        form->CheckBox1->SetIsChecked(false);
        const double natural = medians[0];
        const double fit = medians[1];

        for (qsizetype i = 0; i < references.size(); ++i) {
            const double reference = medians[size_t(i) + 2];
            if (i == 0) {
                std::printf("%-6s %8.1f", qPrintable(file.format),
                            double(QFileInfo(file.path).size()) / 1e6);
                printTime(natural);
                printTime(fit);
            } else {
                std::printf("%-6s %8s %10s %10s", "", "", "", "");
            }
            std::printf("   %-38s", qPrintable(references[i].name));
            printTime(reference);
            if (natural > 0 && reference > 0)
                std::printf(" %8.2fx %8.2fx", natural / reference, fit / reference);
            std::printf("\n");
            if (file.format == QLatin1String("JPEG") && i == 0 && natural > 0 && reference > 0)
                figures.jpegOverDjpeg = natural / reference;
            if (file.format == QLatin1String("JP2") && i == 0 && natural > 0 && reference > 0)
                figures.jp2SpeedupOverOneThread = reference / natural;
        }
        std::fflush(stdout);
    }
    QFile::remove(scratch + QStringLiteral("/opj_out.ppm"));
}
