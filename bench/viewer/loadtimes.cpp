/*
 * Measures how long the viewer takes from loading a file to having it painted, and sets that
 * against decoders chosen by the file's format. referencesFor supplies the decoders as callables,
 * and BenchLoadTimes runs them in turns with the viewer's natural-size and Fit loads. The medians
 * come back by position: the two viewer loads first, then the references in their list order.
 * Comparing the pictures pixel by pixel happens after the timing, with fresh decodes, so it adds
 * nothing to the times.
 */
#include "benchsections.h"

#include "Unit1.h"
#include "benchreport.h"
#include "childprocess.h"
#include "codecs.h"
#include "jpegbands.h"
#include "jpegdecoder.h"
#include "measure.h"
#include "referencedecoders.h"
#include "usablecores.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace {
// decode is what gets timed and tells whether it worked; picture is called only by samePicture,
// outside the timing.
struct Reference {
    QString name;
    std::function<bool()> decode;
    // The reference's picture, for the check that it is the viewer's; empty where the
    // reference makes none to compare.
    std::function<QImage()> picture = {};
};

// The timed work includes starting the program and waiting for it to end, not just its decoding. A
// program that cannot be started, or that exits with anything but 0, counts as failed.
std::function<bool()> command(const QStringList &argv) {
    return [argv] {
        const ProcessResult run = RunProcess(argv, ChildOutput::Discard);
        return run.started && run.exitCode == 0;
    };
}

// The same callable serves both members, so the picture compared is made in the very way that was
// timed.
Reference pictureReference(const QString &name, const std::function<QImage()> &picture) {
    return {name, [picture] { return !picture().isNull(); }, picture};
}

// The bands the viewer's JPEG reader splits the file into on the usable cores.
std::vector<RowBand> viewerBands(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // JpegInput only points at these bytes, so they have to outlive the decoder opened on them.
    const QByteArray bytes = file.readAll();
    const JpegInput input{reinterpret_cast<const unsigned char *>(bytes.constData()),
                          size_t(bytes.size())};
    JpegError error;
    const std::optional<JpegDecoder> jpeg = JpegDecoder::open(input, &error);
    if (!jpeg)
        return {};
    std::vector<RowBand> bands;
    // Asks the viewer's own jpegBands with the decoder's default count, so the reference follows
    // if that splitting changes.
    for (const JpegRowRange &rows : jpegBands(jpeg->facts(), jpeg->defaultDecoders()))
        bands.push_back({rows.firstRow, rows.endRow});
    return bands;
}

QString threadsName(int threads) {
    return threads == 1 ? QStringLiteral("1 thread") : QStringLiteral("%1 threads").arg(threads);
}

// The first reference of each format is the one its ratio is taken against.
QList<Reference> referencesFor(const BenchFile &file) {
    const QString &path = file.path;
    if (file.format == QLatin1String("JPEG")) {
        // Worked out once here, so reading the file and finding the bands stay out of the timed
        // decode.
        const std::vector<RowBand> bands = viewerBands(path);
        // djpeg has to stay first, because BenchLoadTimes takes the JPEG target figure from the
        // first entry.
        return {
            {QStringLiteral("djpeg > /dev/null, 1 thread"),
             command({QStringLiteral("djpeg"), QStringLiteral("-outfile"),
                      QStringLiteral("/dev/null"), path})},
            // The viewer's work done plainly: its bands, each on a thread of its own, into one
            // picture on huge pages.
            pictureReference(QStringLiteral("libjpeg-turbo in the viewer's %1 bands, %2, huge "
                                            "pages")
                                 .arg(bands.size())
                                 .arg(threadsName(int(bands.size()))),
                             [path, bands] { return DecodeJpegBands(path, bands); }),
            // Where the time goes on one thread: decoding alone, holding the whole picture,
            // holding it on huge pages; and the viewer's codec without the window.
            {QStringLiteral("libjpeg-turbo, one reused row, 1 thread"),
             [path] { return DecodeJpegPlain(path, JpegTarget::ReusedRow); }},
            {QStringLiteral("libjpeg-turbo, whole picture, 1 thread"),
             [path] { return DecodeJpegPlain(path, JpegTarget::Picture); }},
            {QStringLiteral("libjpeg-turbo, picture on huge pages, 1 thread"),
             [path] { return DecodeJpegPlain(path, JpegTarget::HugePagePicture); }},
            {QStringLiteral("TBitmapCodecManager::LoadFromFile"),
             [path] { return !TBitmapCodecManager::LoadFromFile(path).isNull(); }},
        };
    }
    if (file.format == QLatin1String("PNG"))
        return {{QStringLiteral("libpng png_read_image, 1 thread"),
                 [path] { return DecodePngPlain(path); }}};
    // A prefix match, so that names such as "TIFF LZW" come here as well.
    if (file.format.startsWith(QLatin1String("TIFF"))) {
        // The viewer's threaded reader takes as many threads as the usable cores for a picture
        // of this size.
        const int cores = usableCores();
        // The core count is captured by value, so the number in the row's name is the number the
        // decoder is given.
        return {
            pictureReference(QStringLiteral("libtiff strips to RGB32, %1").arg(threadsName(cores)),
                             [path, cores] { return DecodeTiffStrips(path, cores); }),
            pictureReference(QStringLiteral("libtiff strips to RGB32, 1 thread"),
                             [path] { return DecodeTiffStrips(path, 1); }),
            {QStringLiteral("libtiff TIFFReadRGBAImage, 1 thread"),
             [path] { return DecodeTiffPlain(path); }},
            // The reader the viewer used before it decoded strips on several threads.
            pictureReference(QStringLiteral("Qt's TIFF reader to RGB32, 1 thread"), [path] {
                return QImageReader(path, "tiff").read().convertToFormat(QImage::Format_RGB32);
            })};
    }
    // No library decodes here: reading the file and widening its pixels from 24 to 32 bits is the
    // least work a loader has to do.
    if (file.format == QLatin1String("BMP"))
        return {{QStringLiteral("fread + 24->32 copy, 1 thread"),
                 [path] { return ReadBmpFloor(path); }}};
    if (file.format == QLatin1String("TGA"))
        return {{QStringLiteral("fread + 24->32 copy, 1 thread"),
                 [path] { return ReadTgaFloor(path); }}};
    if (file.format == QLatin1String("JP2")) {
        // The viewer gives OpenJPEG the usable cores; the library is given as many threads.
        const int cores = usableCores();
        return {pictureReference(QStringLiteral("libopenjp2 to RGB32, %1").arg(threadsName(cores)),
                                 [path, cores] { return DecodeJp2Picture(path, cores); }),
                pictureReference(QStringLiteral("libopenjp2 to RGB32, 1 thread"),
                                 [path] { return DecodeJp2Picture(path, 1); })};
    }
    // An unknown format has no references. Its file is still loaded and timed, but gets no row,
    // since rows are added per reference.
    return {};
}

// Whether the reference's picture is, pixel for pixel, the one the viewer shows.
QString samePicture(const Reference &reference, const QString &path) {
    // A dash marks a reference that offers no picture, as opposed to one whose picture differs.
    if (!reference.picture)
        return QStringLiteral("-");
    const QImage theirs = reference.picture();
    const QImage ours = TBitmapCodecManager::LoadFromFile(path);
    // Two null images compare equal in Qt, so the null test keeps a double failure from being
    // reported as the same picture.
    return !theirs.isNull() && theirs == ours ? QStringLiteral("yes") : QStringLiteral("NO");
}
} // namespace

void BenchLoadTimes(TForm1 *form, const QList<BenchFile> &files, int runs, TargetFigures &figures) {
    MarkdownTable table({QStringLiteral("picture"), QStringLiteral("file"),
                         QStringLiteral("viewer, natural size"), QStringLiteral("viewer, Fit"),
                         QStringLiteral("reference"), QStringLiteral("reference time"),
                         QStringLiteral("natural / reference"), QStringLiteral("Fit / reference"),
                         QStringLiteral("same picture")});
    for (const BenchFile &file : files) {
        // One viewer load: the file is loaded and the window painted at once, so the time runs to
        // the finished paint. The size check makes the run fail unless a 6000x4000 picture is
        // really there, so other sizes cannot be used with this bench.
        const auto show = [form, &file] {
            const bool loaded = form->LoadImageFile(file.path);
            form->Widget()->repaint();
            const TBitmap &bitmap = form->ImageControl1->Bitmap();
            return loaded && bitmap.Width() == 6000 && bitmap.Height() == 4000;
        };
        // Returns a callable that sets the tick box, passed beside show and not inside it. Both
        // viewer entries need one, because they take turns on the same form and would otherwise
        // inherit each other's setting.
        const auto fitBox = [form](bool fit) {
            return [form, fit] { form->CheckBox1->SetIsChecked(fit); };
        };
        const QList<Reference> references = referencesFor(file);
        // The order fixes the indexes used below: 0 is natural size, 1 is Fit, and reference i is
        // at i + 2.
        std::vector<TimedWork> work{{show, fitBox(false)}, {show, fitBox(true)}};
        for (const Reference &reference : references)
            work.push_back({reference.decode, {}});
        const std::vector<double> medians = InterleavedMediansMs(runs, work);
        // The last viewer run may have left Fit ticked, so the box is returned to its start-up
        // state.
        form->CheckBox1->SetIsChecked(false);
        const double natural = medians[0];
        const double fit = medians[1];

        for (qsizetype i = 0; i < references.size(); ++i) {
            const double reference = medians[size_t(i) + 2];
            // The format, file size and viewer times appear only in the file's first row; later
            // rows leave those cells empty and give their own reference and ratios.
            const bool first = i == 0;
            table.AddRow({first ? file.format : QString(),
                          first ? QStringLiteral("%1 MB").arg(
                                      double(QFileInfo(file.path).size()) / 1e6, 0, 'f', 1)
                                : QString(),
                          first ? FormatMs(natural) : QString(), first ? FormatMs(fit) : QString(),
                          references[i].name, FormatMs(reference), FormatRatio(natural, reference),
                          FormatRatio(fit, reference), samePicture(references[i], file.path)});
            // The figure uses the natural-size time, not Fit: 150 ms against 100 ms gives 1.5. If
            // either median is not positive, the figure keeps its -1 and so counts as not
            // measured. With several JPEG files the last one measured wins.
            if (file.format == QLatin1String("JPEG") && first && natural > 0 && reference > 0)
                figures.jpegOverDjpeg = natural / reference; // djpeg, the first JPEG reference
        }
    }
    // Printed once, after all files, so the rows of the different formats stand in one table.
    table.Print(
        QStringLiteral("Load to shown, 6000 x 4000"),
        QStringLiteral("LoadImageFile and one repaint of the window, median of %1 runs in turns "
                       "with the references (warm cache). Natural size is the start-up state; "
                       "Fit includes making the reduced rendition.")
            .arg(runs));
}
