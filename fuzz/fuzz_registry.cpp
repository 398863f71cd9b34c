#include "codecs.h"
#include "exceptions.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

const QTemporaryDir &workFolder() {
    static QTemporaryDir dir;
    return dir;
}

bool writeFile(const QString &path, const uint8_t *data, size_t size) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

} // namespace

// The whole decode path, as the window uses it: the same bytes under every registered
// extension, through Qt's readers, our own readers and the preparation for display.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool prepared = [] {
        static int argc = 1;
        static char name[] = "fuzz_registry";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        // Readers warn about every damaged input; printing them would cost more than parsing.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
        // The registry sizes the limit to the machine first; a small one keeps the fuzzer's
        // memory bounded and its time on parsing.
        TBitmapCodecManager::Initialize();
        QImageReader::setAllocationLimit(64);
        return true;
    }();
    Q_UNUSED(prepared);

    const QTemporaryDir &dir = workFolder();
    if (!dir.isValid())
        return 0;
    for (const TBitmapCodecDescriptor &codec : TBitmapCodecManager::Codecs()) {
        const QString path = dir.filePath(QStringLiteral("input") + codec.Extension);
        if (!writeFile(path, data, size))
            return 0;
        try {
            const QImage image = TBitmapCodecManager::LoadFromFile(path);
            if (image.isNull())
                __builtin_trap();
            if (image.format() != QImage::Format_RGB32 &&
                image.format() != QImage::Format_ARGB32_Premultiplied)
                __builtin_trap();
        } catch (const EBitmapLoadingFailed &) {
        }
        QFile::remove(path);
    }
    return 0;
}
