// Loads one picture through the codec registry and prints how far that raised the process's
// peak resident size: "<1 if shown, else 0> <growth in kB>". A small picture of the same kind
// is loaded first, so that the readers' plugins and libraries are resident before the peak
// is taken.
#include "codecs.h"
#include "exceptions.h"
#include "peakresident.h"

#include <QGuiApplication>

#include <cstdio>

namespace {
bool shows(const char *path) {
    try {
        return !TBitmapCodecManager::LoadFromFile(QFile::decodeName(path)).isNull();
    } catch (const EBitmapLoadingFailed &) {
        return false;
    }
}
} // namespace

int main(int argc, char **argv) {
    QGuiApplication application(argc, argv);
    if (argc != 3)
        return 2;
    TBitmapCodecManager::Initialize();
    shows(argv[1]);
    const qint64 before = peakResidentKb();
    const bool shown = shows(argv[2]);
    const qint64 after = peakResidentKb();
    if (before < 0 || after < 0)
        return 3;
    std::printf("%d %lld\n", shown ? 1 : 0, static_cast<long long>(after - before));
    return 0;
}
