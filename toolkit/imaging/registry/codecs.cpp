#include "codecs.h"

#include "bmphandler.h"
#include "decodebudget.h"
#include "displayformat.h"
#include "exceptions.h"
#include "jpeghandler.h"
#include "libpngerrors.h"
#include "picturebuffer.h"
#include "pnggamma.h"
#include "sysutils.h"
#include "tgahandler.h"
#include "tifffallbackhandler.h"
#include "tifflibrarybuffers.h"
#include "tiffmessages.h"
#include "tiffparallel.h"

#include <QColorSpace>
#include <QFile>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
enum class Decoder { QtReader, Jpeg, Tga, Bmp, TiffParallel, TiffFallback };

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
        {{".jp2", QStringLiteral("JPEG 2000 画像")}, {{Decoder::QtReader, "jp2"}}},
        {{".jpeg", QStringLiteral("JPEG 画像")}, {{Decoder::Jpeg}, {Decoder::QtReader, "jpeg"}}},
        {{".png", QStringLiteral("PNG 画像")}, {{Decoder::QtReader, "png"}}},
        {{".gif", QStringLiteral("GIF 画像")}, {{Decoder::QtReader, "gif"}}},
        {{".tif", QStringLiteral("TIFF 画像")},
         {{Decoder::TiffParallel}, {Decoder::QtReader, "tiff"}, {Decoder::TiffFallback}}},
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

// Qt's readers hold little beside their picture, but its TIFF reader holds libtiff's buffers
// and its JPEG reader a progressive file's coefficients.
qint64 qtReaderWorkingBytes(QImageReader &reader, QIODevice &device) {
    if (reader.format() == "tiff")
        return tiffLibraryBufferBytes(&device);
    if (reader.format() == "jpeg")
        return JpegHandler::libjpegWorkingBytes(&device);
    return 0;
}

bool withinBudget(QImageReader &reader, QIODevice &device) {
    return DecodeBudget::allowsRead(reader, qtReaderWorkingBytes(reader, device));
}

// Reads into a buffer on huge pages, mapped ahead on a second thread, where the picture is
// large; otherwise the reader allocates the picture itself.
template <class Read>
bool readIntoPictureBuffer(const QSize &size, QImage::Format format, qint64 fileSize, QImage &image,
                           Read read) {
    PictureBuffer buffer = pictureBuffer(size, format, fileSize);
    image = std::move(buffer.image);
    if (image.isNull())
        return read(image) && !image.isNull();
    const Prefault prefault(std::move(buffer.pixels), image.sizeInBytes());
    return read(image) && !image.isNull();
}

template <class Handler> bool decodeWith(QIODevice &device, QImage &image) {
    Handler handler;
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
        if (!withinBudget(reader, device))
            return false;
        // Qt's readers fill a supplied image of the right size and format in place.
        return readIntoPictureBuffer(reader.size(), DecodeBudget::declaredFormat(reader),
                                     device.size(), image,
                                     [&](QImage &picture) { return reader.read(&picture); });
    }
    case Decoder::Jpeg: {
        JpegHandler handler;
        handler.setDevice(&device);
        if (!handler.canRead())
            return false;
        return readIntoPictureBuffer(handler.option(QImageIOHandler::Size).toSize(),
                                     QImage::Format_RGB32, device.size(), image,
                                     [&](QImage &picture) { return handler.read(&picture); });
    }
    case Decoder::Tga:
        return decodeWith<TgaHandler>(device, image);
    case Decoder::Bmp:
        return decodeWith<BmpHandler>(device, image);
    case Decoder::TiffParallel:
        return decodeWith<TiffParallelHandler>(device, image);
    case Decoder::TiffFallback:
        return decodeWith<TiffFallbackHandler>(device, image);
    }
    return false;
}

bool decodeByContent(QIODevice &device, QImage &image) {
    if (!device.seek(0))
        return false;
    QImageReader reader(&device);
    reader.setAutoTransform(false);
    if (!withinBudget(reader, device))
        return false;
    image = reader.read();
    return !image.isNull();
}

[[noreturn]] void fail(const QString &path) {
    throw EBitmapLoadingFailed(QStringLiteral("Loading bitmap failed (%1)").arg(path));
}
} // namespace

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
        fail(path);
    // Opened without blocking and read only when it is a regular file: a FIFO, a device or a
    // socket named like an image fails at once, and what is read is what was checked.
    const int fd =
        ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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
    // Only Qt's PNG reader decodes a file with the PNG signature; what it made a power curve
    // is sRGB as libpng reads it.
    if (pngGammaMeansSrgb(file))
        image.setColorSpace(QColorSpace::SRgb);
    prepareForDisplay(image);
    if (image.isNull())
        fail(path);
    return image;
}
