#include "qtreader.h"

#include "decodebudget.h"
#include "registeredreaders.h"

QtReader::QtReader(const char *format, const QList<ReaderDescriptor> &libraries)
    : format_(format), libraries_(libraries) {}

bool QtReader::canRead() const {
    return device() && QImageReader(device(), format_).canRead();
}

bool QtReader::plan(DecodePlan &plan) {
    QIODevice *device = this->device();
    if (!device)
        return fail(DecodeFailure::unsupported(QStringLiteral("no file")));
    // The libraries' share first, before Qt's reader has read anything.
    for (const ReaderDescriptor &library : libraries_)
        if (library.workingBytesBeneathQt &&
            (plan.workingBytes = library.workingBytesBeneathQt(device)) != 0)
            break;
    reader_ = std::make_unique<QImageReader>(device, format_);
    // A file whose content disagrees with its extension is still read where Qt can tell.
    reader_->setAutoDetectImageFormat(true);
    reader_->setAutoTransform(false);
    const QImage::Format declared = DecodeBudget::declaredFormat(*reader_);
    plan.size = reader_->size();
    // Taken at four bytes a pixel where the reader does not say, as Qt's own limit takes it.
    plan.format = declared == QImage::Format_Invalid ? QImage::Format_ARGB32 : declared;
    plan.allocatesPicture = declared == QImage::Format_Invalid;
    // Nothing is decoded outside a plan: where the reader states no size (Qt's ICNS reader),
    // the file may.
    for (const ReaderDescriptor &library : libraries_)
        if (!plan.knowsSize() && library.sizeBeneathQt)
            library.sizeBeneathQt(*device, plan);
    if (!plan.knowsSize())
        return fail(DecodeFailure::unsupported(QStringLiteral("a picture of no stated size")));
    return true;
}

bool QtReader::decode(QImage &target) {
    const auto libraryMessages = [this] {
        QStringList messages;
        for (const ReaderDescriptor &library : libraries_)
            if (library.messageBeneathQt)
                if (const QString message = library.messageBeneathQt(); !message.isEmpty())
                    messages.append(message);
        return messages.join(QStringLiteral("; "));
    };
    // Taken before the read too: a message left from an earlier file is not this read's.
    libraryMessages();
    if (reader_->read(&target) && !target.isNull())
        return true;
    const QString libraries = libraryMessages();
    return fail(DecodeFailure::library(
        QStringLiteral("QImageReader"),
        libraries.isEmpty() ? reader_->errorString()
                            : reader_->errorString() + QStringLiteral(" (") + libraries + u')'));
}

namespace {
ReaderDescriptor qtDescriptor(QString name, const char *format) {
    ReaderDescriptor reader;
    reader.name = std::move(name);
    reader.handler = [format] { return std::make_unique<QtReader>(format, registeredReaders()); };
    // Qt's readers may leave pixels unwritten (its PNG reader does in some 16-bit files with a
    // colour key).
    reader.writesEveryPixel = false;
    return reader;
}
} // namespace

ReaderDescriptor qtReader(const char *format, const QStringList &extensions) {
    ReaderDescriptor reader =
        qtDescriptor(QStringLiteral("Qt's %1 reader").arg(QString::fromLatin1(format)), format);
    reader.extensions = extensions;
    return reader;
}

ReaderDescriptor qtReadersByContent() {
    ReaderDescriptor reader = qtDescriptor(QStringLiteral("Qt's readers by content"), nullptr);
    reader.byContent = true;
    return reader;
}
