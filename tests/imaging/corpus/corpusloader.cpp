// Loads every file of the corpus through the program's decode path and prints nothing itself:
// whatever reaches standard error comes from the decoders or the layer. With
// --programming-error it also misuses QImage once, as a real fault would.
#include "application.h"
#include "codecs.h"
#include "corpusmanifest.h"

#include <QImage>

#include <cstring>
#include <exception>

int main(int argc, char **argv) {
    const bool programmingError = argc > 2 && std::strcmp(argv[2], "--programming-error") == 0;
    if (argc < 2)
        return 2;
    TApplication application(argc, argv);
    application.Initialize();
    const QString corpus = QString::fromLocal8Bit(argv[1]);
    const QList<CorpusEntry> entries = readCorpusManifest(corpus);
    if (entries.isEmpty())
        return 3;
    for (const CorpusEntry &entry : entries) {
        try {
            TBitmapCodecManager::LoadFromFile(corpus + u'/' + entry.path);
        } catch (const std::exception &) {
        }
    }
    if (programmingError) [[maybe_unused]]
        const QRgb outside = QImage(1, 1, QImage::Format_RGB32).pixel(5, 5);
    return 0;
}
