#include "codecs.h"

#include "bmphandler.h"
#include "decodebudget.h"
#include "displayformat.h"
#include "exceptions.h"
#include "icnsplan.h"
#include "jp2handler.h"
#include "jpeghandler.h"
#include "libpngerrors.h"
#include "picturebuffer.h"
#include "plannedreader.h"
#include "pnggamma.h"
#include "pnghandler.h"
#include "sysutils.h"
#include "tgahandler.h"
#include "tifffallbackhandler.h"
#include "tifflibrarybuffers.h"
#include "tiffmessages.h"
#include "tiffparallel.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
enum class Decoder { QtReader, Jpeg, Jp2, Tga, Bmp, TiffParallel, TiffRgba, TiffSamples, Png };

struct DecodeStep {
    Decoder decoder;
    const char *qtFormat = nullptr;
};

struct CodecRow {
    TBitmapCodecDescriptor descriptor;
    QList<DecodeStep> steps;
};

const QList<CodecRow> &rows() {
    static const QList<CodecRow> table = {
        // Our BMP reader comes first: Qt's reads some legal bit-field files wrongly (all black,
        // or fully transparent) without failing.
        {{".bmp", QStringLiteral("ビットマップ")}, {{Decoder::Bmp}, {Decoder::QtReader, "bmp"}}},
        {{".icns", QStringLiteral("アイコン")}, {{Decoder::QtReader, "icns"}}},
        // Our JPEG reader decodes a large picture on several threads; Qt's takes the colour
        // models it leaves.
        {{".jpg", QStringLiteral("JPEG 画像")}, {{Decoder::Jpeg}, {Decoder::QtReader, "jpeg"}}},
        {{".jp2", QStringLiteral("JPEG 2000 画像")}, {{Decoder::Jp2}}},
        {{".jpeg", QStringLiteral("JPEG 画像")}, {{Decoder::Jpeg}, {Decoder::QtReader, "jpeg"}}},
        // Our PNG reader takes the common files faster; Qt's the rest.
        {{".png", QStringLiteral("PNG 画像")}, {{Decoder::Png}, {Decoder::QtReader, "png"}}},
        {{".gif", QStringLiteral("GIF 画像")}, {{Decoder::QtReader, "gif"}}},
        // The common layouts on several threads; Qt's reader for most of the rest; then
        // libtiff's RGBA reader and our sample reader for what Qt's refuses.
        {{".tif", QStringLiteral("TIFF 画像")},
         {{Decoder::TiffParallel},
          {Decoder::QtReader, "tiff"},
          {Decoder::TiffRgba},
          {Decoder::TiffSamples}}},
        {{".tga", QStringLiteral("TGA 画像")}, {{Decoder::Tga}}},
    };
    return table;
}

const CodecRow *rowFor(const QString &extension) {
    for (const CodecRow &row : rows())
        if (sameTextAscii(row.descriptor.Extension, extension))
            return &row;
    return nullptr;
}

// Qt's readers, through the same plan as ours: the picture their header declares, and what
// they hold beside it (libtiff's buffers under Qt's TIFF reader, a progressive file's
// coefficients under its JPEG reader). A reader that cannot tell the size before reading decodes
// nothing.
class QtReader : public PlannedReader {
public:
    // format null: by content.
    QtReader(QIODevice &device, const char *format) : device_(device), reader_(&device, format) {
        // A file whose content disagrees with its extension is still read where Qt can tell.
        reader_.setAutoDetectImageFormat(true);
        reader_.setAutoTransform(false);
    }

    bool plan(DecodePlan &plan) override {
        // The libraries' share first, before Qt's reader has read anything.
        if (TiffFallbackHandler::canRead(&device_))
            plan.workingBytes = tiffLibraryBufferBytes(&device_);
        else if (JpegHandler::canRead(&device_))
            plan.workingBytes = JpegHandler::libjpegWorkingBytes(&device_);
        declared_ = DecodeBudget::declaredFormat(reader_);
        plan.size = reader_.size();
        // Taken at four bytes a pixel where the reader does not say, as Qt's own limit takes it.
        plan.format = declared_ == QImage::Format_Invalid ? QImage::Format_ARGB32 : declared_;
        // Nothing is decoded outside a plan: Qt's ICNS reader states no size, the file does.
        if (!plan.knowsSize() && !planIcns(device_, plan))
            return fail(DecodeFailure::unsupported(QStringLiteral("a picture of no stated size")));
        return true;
    }

    // Qt's readers fill a supplied image of the right size and format in place.
    bool decode(QImage &target) override {
        takeLibtiffError();
        if (reader_.read(&target) && !target.isNull())
            return true;
        const QString libtiff = takeLibtiffError();
        return fail(DecodeFailure::library(
            QStringLiteral("QImageReader"),
            libtiff.isEmpty() ? reader_.errorString()
                              : reader_.errorString() + QStringLiteral(" (") + libtiff + u')'));
    }

    // The format the reader declared, Format_Invalid where it did not: only a declared one
    // gets a buffer of ours.
    QImage::Format declaredFormat() const { return declared_; }

private:
    QIODevice &device_;
    QImageReader reader_;
    QImage::Format declared_ = QImage::Format_Invalid;
};

// A large picture in one of the shown formats is decoded into a buffer on huge pages.
PictureTarget hugePagesFor(const QIODevice &device) {
    const qint64 fileSize = device.size();
    return [fileSize](const DecodePlan &plan) {
        return pictureBuffer(plan.size, plan.format, fileSize);
    };
}

// A handler of ours as the step's reader, into a buffer on huge pages where the picture is
// large; its reason where it fails.
template <class Handler, class... Arguments>
bool readOurs(QIODevice &device, QImage &image, DecodeFailure &why, Arguments... arguments) {
    Handler handler(arguments...);
    handler.setDevice(&device);
    if (readPlanned(handler, image, hugePagesFor(device)))
        return true;
    why = handler.failure();
    return false;
}

QString stepName(const DecodeStep &step) {
    switch (step.decoder) {
    case Decoder::QtReader:
        return QStringLiteral("Qt's %1 reader").arg(QString::fromLatin1(step.qtFormat));
    case Decoder::Jpeg:
        return QStringLiteral("our JPEG reader");
    case Decoder::Jp2:
        return QStringLiteral("our JPEG 2000 reader");
    case Decoder::Tga:
        return QStringLiteral("our TGA reader");
    case Decoder::Bmp:
        return QStringLiteral("our BMP reader");
    case Decoder::TiffParallel:
        return QStringLiteral("our threaded TIFF reader");
    case Decoder::TiffRgba:
        return QStringLiteral("libtiff's RGBA reader");
    case Decoder::TiffSamples:
        return QStringLiteral("our TIFF sample reader");
    case Decoder::Png:
        return QStringLiteral("our PNG reader");
    }
    return QString();
}

bool readWithQt(QIODevice &device, const char *format, QImage &image, DecodeFailure &why) {
    QtReader reader(device, format);
    const PictureTarget hugePages = hugePagesFor(device);
    // Qt's readers may leave pixels unwritten (its PNG reader does in some 16-bit files with a
    // colour key): they fill a cleared picture, so that such pixels are transparent, never the
    // bytes of an earlier picture.
    const bool read = readPlanned(reader, image, [&reader, &hugePages](const DecodePlan &plan) {
        if (reader.declaredFormat() == QImage::Format_Invalid)
            return QImage();
        QImage target = hugePages(plan);
        if (target.isNull())
            target = QImage(plan.size, plan.format);
        target.fill(0);
        return target;
    });
    if (!read)
        why = reader.failure();
    return read;
}

bool decodeStep(const DecodeStep &step, QIODevice &device, QImage &image, DecodeFailure &why) {
    if (!device.seek(0)) {
        why = DecodeFailure::damaged(0, QStringLiteral("the file cannot be read from its start"));
        return false;
    }
    switch (step.decoder) {
    case Decoder::QtReader:
        return readWithQt(device, step.qtFormat, image, why);
    case Decoder::Jpeg:
        return readOurs<JpegHandler>(device, image, why);
    case Decoder::Jp2:
        return readOurs<Jp2Handler>(device, image, why);
    case Decoder::Tga:
        return readOurs<TgaHandler>(device, image, why);
    case Decoder::Bmp:
        return readOurs<BmpHandler>(device, image, why);
    case Decoder::TiffParallel:
        return readOurs<TiffParallelHandler>(device, image, why);
    case Decoder::TiffRgba:
        return readOurs<TiffFallbackHandler>(device, image, why,
                                             TiffFallbackHandler::Paths::RgbaOnly);
    case Decoder::TiffSamples:
        return readOurs<TiffFallbackHandler>(device, image, why,
                                             TiffFallbackHandler::Paths::SamplesOnly);
    case Decoder::Png:
        return readOurs<PngHandler>(device, image, why);
    }
    return false;
}

QString reasonText(const QList<ReaderFailure> &failures) {
    QStringList lines;
    for (const ReaderFailure &step : failures)
        lines.append(step.reader.isEmpty()
                         ? step.failure.text()
                         : step.reader + QStringLiteral(": ") + step.failure.text());
    return lines.join(u'\n');
}

[[noreturn]] void fail(const QString &path, const QList<ReaderFailure> &failures) {
    throw BitmapReadersFailed(QStringLiteral("Loading bitmap failed (%1)").arg(path), failures);
}
[[noreturn]] void fail(const QString &path, const DecodeFailure &failure) {
    fail(path, {ReaderFailure{QString(), failure}});
}
} // namespace

BitmapReadersFailed::BitmapReadersFailed(QString message, QList<ReaderFailure> failures)
    : EBitmapLoadingFailed(std::move(message), reasonText(failures)),
      failures_(std::move(failures)) {}

void TBitmapCodecManager::Initialize() {
    DecodeBudget::ensureLimit();
    // The libraries' own messages go to logging categories, which the message filter rules.
    routeLibpngErrors();
    routeLibtiffMessages();
}

const QList<TBitmapCodecDescriptor> &TBitmapCodecManager::Codecs() {
    static const QList<TBitmapCodecDescriptor> descriptors = [] {
        QList<TBitmapCodecDescriptor> list;
        for (const CodecRow &row : rows())
            list.append(row.descriptor);
        return list;
    }();
    return descriptors;
}

QString TBitmapCodecManager::GetFileTypes() {
    QStringList types;
    for (const TBitmapCodecDescriptor &codec : Codecs())
        types.append(u'*' + codec.Extension);
    return types.join(u';');
}

QString TBitmapCodecManager::GetFilterString() {
    const QString all = GetFileTypes();
    QStringList parts{QStringLiteral("すべてのファイル (") + all + u')', all};
    for (const TBitmapCodecDescriptor &codec : Codecs()) {
        parts.append(codec.Description + QStringLiteral(" (*") + codec.Extension + u')');
        parts.append(u'*' + codec.Extension);
    }
    return parts.join(u'|');
}

bool TBitmapCodecManager::IsCodecRegistered(const QString &extension) {
    return rowFor(extension) != nullptr;
}

QImage TBitmapCodecManager::LoadFromFile(const QString &path) {
    DecodeBudget::ensureLimit();
    const CodecRow *row = rowFor(ExtractFileExt(path));
    if (!row)
        fail(path, DecodeFailure::unsupported(QStringLiteral("no reader for the extension")));
    // Opened without blocking and read only when it is a regular file: a FIFO, a device or a
    // socket named like an image fails at once, and what is read is what was checked.
    const int fd =
        ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fail(path, DecodeFailure::library(QStringLiteral("open"),
                                          QString::fromLocal8Bit(strerror(errno))));
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(path, DecodeFailure::unsupported(QStringLiteral("not a regular file")));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(path, DecodeFailure::library(QStringLiteral("QFile"), file.errorString()));
    }
    QImage image;
    QList<ReaderFailure> failures;
    bool decoded = false;
    for (const DecodeStep &step : row->steps) {
        DecodeFailure why;
        if ((decoded = decodeStep(step, file, image, why)))
            break;
        failures.append({stepName(step), why});
    }
    if (!decoded) {
        DecodeFailure why;
        decoded = file.seek(0) && readWithQt(file, nullptr, image, why);
        if (!decoded)
            failures.append({QStringLiteral("Qt's readers by content"), why});
    }
    if (!decoded)
        fail(path, failures);
    // Only Qt's PNG reader decodes a file with the PNG signature; what it made a power curve
    // is sRGB as libpng reads it.
    if (pngGammaMeansSrgb(file))
        image.setColorSpace(QColorSpace::SRgb);
    prepareForDisplay(image);
    if (image.isNull())
        fail(path, DecodeFailure::noMemory(QStringLiteral("the display form")));
    return image;
}
