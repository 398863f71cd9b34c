#include "tifflibrarybuffers.h"

#include "decodebudget.h"
#include "tifflayout.h"
#include "tifflimits.h"
#include "tiffstream.h"

#include <QIODevice>

qint64 tiffLibraryBufferBytes(QIODevice *device) {
    if (!device || device->isSequential())
        return 0;
    const qint64 start = device->pos();
    qint64 bytes = 0;
    {
        TiffStream stream;
        if (stream.open(device, tiffBufferBudget(device->size() - start))) {
            if (const std::optional<TiffLayout> layout = readTiffLayout(stream.handle()))
                bytes = DecodeBudget::saturatingMultiply(
                    tiffChunkBytes(*layout), layout->compression == COMPRESSION_NONE ? 1 : 2);
        }
    }
    device->seek(start);
    return bytes;
}
