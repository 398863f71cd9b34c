#pragma once

#include <QByteArray>
#include <QImageIOPlugin>
#include <QSize>

// A reader that Qt's reader interface allows: asked to read into a given image, it assigns a
// new one instead of filling it. Its files are "REPLACING" followed by the width and height
// as two 32-bit little-endian numbers, then any padding; the picture is a known pattern.
class ReplacingReaderPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "replacingreader.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
    QImageIOHandler *create(QIODevice *device,
                            const QByteArray &format = QByteArray()) const override;
};

QByteArray ReplacingReaderFile(const QSize &size, qsizetype padding);
QImage ReplacingReaderPicture(const QSize &size);
