#pragma once

#include <QImage>
#include <QImageIOPlugin>
#include <QStringList>

// A stand-in for Qt's TIFF reader, under its format key: it writes down how a reader asked it
// about a TIFF file (for the format "tiff", or by content), and reads any TIFF file as
// RecordingReaderPicture() while it claims them.
class RecordingReaderPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "recordingreader.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override;
    QImageIOHandler *create(QIODevice *device,
                            const QByteArray &format = QByteArray()) const override;
};

namespace RecordingReader {
// Whether it reads TIFF files (true) or says it cannot (false).
void Claim(bool claim);
// How it was asked since the last call, each way once in the order first asked; forgotten then.
QStringList TakeAsks();
} // namespace RecordingReader

QImage RecordingReaderPicture();
