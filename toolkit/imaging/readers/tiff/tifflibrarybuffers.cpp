/*
 * Opens the file briefly, just to read its layout and reckon libtiff's memory from it, then puts
 * the device back where it was.
 */
#include "tifflibrarybuffers.h"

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
        // The inner scope closes the handle, then its source, before the position is restored.
        const DeviceTiffSource source(device);
        TiffHandle tiff;
        if (source.isUsable() && tiff.open(source, tiffBufferBudget(source.size()))) {
            if (const std::optional<TiffLayout> layout = readTiffLayout(tiff.get()))
                bytes = tiffLibraryWorkingBytes(*layout, source.size());
        }
    }
    device->seek(start);
    return bytes;
}
