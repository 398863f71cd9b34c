/*
 * Answers Qt's queries for the key "jp2" and builds the handler; that key is accepted by name
 * alone, an empty key only after Jp2Handler has probed a readable device, any other key not.
 */
#include "jp2plugin.h"

#include "jp2handler.h"

QImageIOPlugin::Capabilities Jp2Plugin::capabilities(QIODevice *device,
                                                     const QByteArray &format) const {
    if (format == "jp2")
        return CanRead;
    if (!format.isEmpty() || !device || !device->isReadable())
        return {};
    return Jp2Handler::canRead(device) ? CanRead : Capabilities();
}

QImageIOHandler *Jp2Plugin::create(QIODevice *device, const QByteArray &format) const {
    auto *handler = new Jp2Handler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArray("jp2") : format);
    return handler;
}
