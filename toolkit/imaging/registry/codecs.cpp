#include "codecs.h"

#include "decodebudget.h"
#include "displayformat.h"
#include "exceptions.h"
#include "picturebuffer.h"
#include "plannedreader.h"
#include "readerdescriptor.h"
#include "registeredreaders.h"
#include "sysutils.h"

#include <QColorSpace>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct CodecRow {
    TBitmapCodecDescriptor descriptor;
    // The registered readers that serve the row, in the order of their registration.
    QList<const ReaderDescriptor *> steps;
};

const QList<CodecRow> &rows() {
    static const QList<CodecRow> table = [] {
        QList<CodecRow> list = {
            {{".bmp", QStringLiteral("ビットマップ")}, {}},
            {{".icns", QStringLiteral("アイコン")}, {}},
            {{".jpg", QStringLiteral("JPEG 画像")}, {}},
            {{".jp2", QStringLiteral("JPEG 2000 画像")}, {}},
            {{".jpeg", QStringLiteral("JPEG 画像")}, {}},
            {{".png", QStringLiteral("PNG 画像")}, {}},
            {{".gif", QStringLiteral("GIF 画像")}, {}},
            {{".tif", QStringLiteral("TIFF 画像")}, {}},
            {{".tga", QStringLiteral("TGA 画像")}, {}},
        };
        for (CodecRow &row : list)
            for (const ReaderDescriptor &reader : registeredReaders())
                if (reader.handler && reader.extensions.contains(row.descriptor.Extension))
                    row.steps.append(&reader);
        return list;
    }();
    return table;
}

// Tried on a file of any row once the steps of its row have failed.
const QList<const ReaderDescriptor *> &byContent() {
    static const QList<const ReaderDescriptor *> readers = [] {
        QList<const ReaderDescriptor *> list;
        for (const ReaderDescriptor &reader : registeredReaders())
            if (reader.handler && reader.byContent)
                list.append(&reader);
        return list;
    }();
    return readers;
}

const CodecRow *rowFor(const QString &extension) {
    for (const CodecRow &row : rows())
        if (sameTextAscii(row.descriptor.Extension, extension))
            return &row;
    return nullptr;
}

// The picture a step fills: a large picture in one of the shown formats goes into a buffer of
// its own on pages chosen for it. A reader that may leave pixels unwritten fills a cleared
// picture, so that such pixels are transparent, never the bytes of an earlier picture.
PictureTarget pictureFor(const QIODevice &device, bool cleared) {
    const qint64 fileSize = device.size();
    return [fileSize, cleared](const DecodePlan &plan) {
        QImage target = pictureBuffer(plan.size, plan.format, fileSize);
        if (cleared) {
            if (target.isNull())
                target = QImage(plan.size, plan.format);
            target.fill(0);
        }
        return target;
    };
}

// One step: a fresh handler of the reader on the file from its start; its reason where it
// fails.
bool decodeStep(const ReaderDescriptor &reader, QIODevice &device, QImage &image,
                DecodeFailure &why) {
    if (!device.seek(0)) {
        why = DecodeFailure::damaged(0, QStringLiteral("the file cannot be read from its start"));
        return false;
    }
    const std::unique_ptr<PlannedHandler> handler = reader.handler();
    handler->setDevice(&device);
    if (readPlanned(*handler, image, pictureFor(device, !reader.writesEveryPixel)))
        return true;
    why = handler->failure();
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
    for (const ReaderDescriptor &reader : registeredReaders())
        if (reader.routeMessages)
            reader.routeMessages();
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
    for (const QList<const ReaderDescriptor *> *steps : {&row->steps, &byContent()}) {
        for (const ReaderDescriptor *step : *steps) {
            DecodeFailure why;
            if ((decoded = decodeStep(*step, file, image, why)))
                break;
            failures.append({step->name, why});
        }
        if (decoded)
            break;
    }
    if (!decoded)
        fail(path, failures);
    // What Qt's reader made a power curve may be sRGB as its library reads it (libpng's gamma).
    for (const ReaderDescriptor &reader : registeredReaders())
        if (reader.srgbBeneathQt && reader.srgbBeneathQt(file)) {
            image.setColorSpace(QColorSpace::SRgb);
            break;
        }
    prepareForDisplay(image);
    if (image.isNull())
        fail(path, DecodeFailure::noMemory(QStringLiteral("the display form")));
    return image;
}
