#include "codecs.h"

#include "bmpfallbackhandler.h"
#include "exceptions.h"
#include "sysutils.h"
#include "tgahandler.h"
#include "tifffallbackhandler.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <thread>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
#include <sys/stat.h>
#include <unistd.h>

namespace {
enum class Decoder { QtReader, Tga, BmpFallback, TiffFallback };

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
        // Our reader first: Qt's reads 32-bit bit fields wider than 8 bits as black and an
        // alpha mask over an all-zero channel as fully transparent.
        // Our BMP reader comes first: Qt's reads some legal bit-field files wrongly (all black,
        // or fully transparent) without failing.
        {{".bmp", QStringLiteral("ビットマップ")},
         {{Decoder::BmpFallback}, {Decoder::QtReader, "bmp"}}},
        {{".icns", QStringLiteral("アイコン")}, {{Decoder::QtReader, "icns"}}},
        {{".jpg", QStringLiteral("JPEG 画像")}, {{Decoder::QtReader, "jpeg"}}},
        {{".jp2", QStringLiteral("JPEG 2000 画像")}, {{Decoder::QtReader, "jp2"}}},
        {{".jpeg", QStringLiteral("JPEG 画像")}, {{Decoder::QtReader, "jpeg"}}},
        {{".png", QStringLiteral("PNG 画像")}, {{Decoder::QtReader, "png"}}},
        {{".gif", QStringLiteral("GIF 画像")}, {{Decoder::QtReader, "gif"}}},
        {{".tif", QStringLiteral("TIFF 画像")},
         {{Decoder::QtReader, "tiff"}, {Decoder::TiffFallback}}},
        {{".tga", QStringLiteral("TGA 画像")}, {{Decoder::Tga}}},
    };
    return table;
}

const CodecRow *rowFor(const QString &extension) {
    for (const CodecRow &row : rows())
        if (SameTextAscii(row.descriptor.Extension, extension))
            return &row;
    return nullptr;
}

void ensureAllocationLimit() {
    static const bool done = [] {
        if (qEnvironmentVariableIsSet("QT_IMAGEIO_MAXALLOC"))
            return true;
        // Half of the physical memory: a 100-megapixel photo opens, a hostile header that
        // declares more fails before anything is allocated.
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        qint64 megabytes = 1024;
        if (pages > 0 && pageSize > 0)
            megabytes = qint64(pages) * pageSize / 2 / (1024 * 1024);
        QImageReader::setAllocationLimit(int(qBound<qint64>(256, megabytes, qint64(INT_MAX))));
        return true;
    }();
    Q_UNUSED(done);
}

// A large picture is decoded into a buffer on transparent huge pages: the kernel then maps it
// in a few hundred faults instead of tens of thousands, which is a good part of a photo's
// load time. Only for a picture that the file can plausibly fill and that Qt's own allocation
// rule would allow: anything else is left to the reader, which refuses or allocates lazily.
QImage pictureBuffer(const QSize &size, QImage::Format format, qint64 fileSize) {
    constexpr qsizetype HugePage = 2 << 20;
    constexpr qint64 MostPixelBytesPerFileByte = 64;
    // Only a format that is shown as it is: Qt converts a picture it does not own by copying.
    if (!size.isValid() || size.isEmpty() ||
        (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied))
        return QImage();
    const qint64 depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qint64 pixels = qint64(size.width()) * size.height();
    const qint64 bytesPerLine = ((qint64(size.width()) * depth + 31) / 32) * 4;
    const qint64 bytes = bytesPerLine * size.height();
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (bytes < 4 * HugePage || bytes > MostPixelBytesPerFileByte * fileSize ||
        (limit > 0 && pixels * (std::max<qint64>(depth, 32) / 8) > limit))
        return QImage();
    void *data = nullptr;
    if (::posix_memalign(&data, HugePage, size_t(bytes)) != 0)
        return QImage();
    ::madvise(data, size_t(bytes), MADV_HUGEPAGE);
    return QImage(
        static_cast<uchar *>(data), size.width(), size.height(), qsizetype(bytesPerLine), format,
        [](void *p) { std::free(p); }, data);
}

// Maps a buffer's pages on a second thread while the decoder fills it from the top, so that
// the decoder rarely waits for the kernel. Populating never changes what is already written,
// and on a range that is no longer mapped it only fails.
class Prefault {
public:
    Prefault(uchar *data, qsizetype bytes)
        : thread_([data, bytes] { ::madvise(data, size_t(bytes), MADV_POPULATE_WRITE); }) {}
    ~Prefault() { thread_.join(); }
    Prefault(const Prefault &) = delete;
    Prefault &operator=(const Prefault &) = delete;

private:
    std::thread thread_;
};

bool decodeWithHandler(QImageIOHandler &handler, QIODevice &device, QImage &image) {
    handler.setDevice(&device);
    return handler.canRead() && handler.read(&image) && !image.isNull();
}

bool decodeStep(const DecodeStep &step, QIODevice &device, QImage &image) {
    if (!device.seek(0))
        return false;
    switch (step.decoder) {
    case Decoder::QtReader: {
        QImageReader reader(&device, step.qtFormat);
        // A file whose content disagrees with its extension is still read where Qt can tell.
        reader.setAutoDetectImageFormat(true);
        reader.setAutoTransform(false);
        // Qt's readers fill a supplied image of the right size and format in place.
        image = pictureBuffer(reader.size(), reader.imageFormat(), device.size());
        if (image.isNull())
            return !(image = reader.read()).isNull();
        const Prefault prefault(image.bits(), image.sizeInBytes());
        return reader.read(&image) && !image.isNull();
    }
    case Decoder::Tga: {
        TgaHandler handler;
        return decodeWithHandler(handler, device, image);
    }
    case Decoder::BmpFallback: {
        BmpFallbackHandler handler;
        return decodeWithHandler(handler, device, image);
    }
    case Decoder::TiffFallback: {
        TiffFallbackHandler handler;
        return decodeWithHandler(handler, device, image);
    }
    }
    return false;
}

bool decodeByContent(QIODevice &device, QImage &image) {
    if (!device.seek(0))
        return false;
    QImageReader reader(&device);
    reader.setAutoTransform(false);
    image = reader.read();
    return !image.isNull();
}

// 8 bits per channel, premultiplied alpha where there is alpha, sRGB; conversions in place
// where Qt can, so that a large picture is not held twice.
void prepareForDisplay(QImage &image) {
    if (image.hasAlphaChannel()) {
        if (image.format() != QImage::Format_ARGB32_Premultiplied)
            image.convertTo(QImage::Format_ARGB32_Premultiplied);
    } else if (image.format() != QImage::Format_RGB32) {
        image.convertTo(QImage::Format_RGB32);
    }
    const QColorSpace space = image.colorSpace();
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
}

[[noreturn]] void fail(const QString &path) {
    throw EBitmapLoadingFailed(QStringLiteral("Loading bitmap failed (%1)").arg(path));
}
} // namespace

void TBitmapCodecManager::Initialize() {
    ensureAllocationLimit();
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
    ensureAllocationLimit();
    const CodecRow *row = rowFor(ExtractFileExt(path));
    if (!row)
        fail(path);
    // Opened without blocking and read only when it is a regular file: a FIFO, a device or a
    // socket named like an image fails at once, and what is read is what was checked.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        fail(path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(path);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        fail(path);
    }
    QImage image;
    bool decoded = false;
    for (const DecodeStep &step : row->steps)
        if ((decoded = decodeStep(step, file, image)))
            break;
    if (!decoded && !decodeByContent(file, image))
        fail(path);
    prepareForDisplay(image);
    if (image.isNull())
        fail(path);
    return image;
}
