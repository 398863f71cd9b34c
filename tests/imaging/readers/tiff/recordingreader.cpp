/*
 * Answers Qt's plugin queries for TIFF files and hands out one fixed picture instead of decoding.
 * The queries go into a list that a test takes with TakeAsks, and Claim decides whether the plugin
 * and its handlers accept a file. Both are globals of the process without a lock, so tests must
 * set and drain them in turn.
 */
#include "recordingreader.h"

#include <QIODevice>
#include <QImageIOHandler>
#include <QVariant>

namespace {
bool claiming = false;
QStringList asks;

// peek leaves the position alone, so the reader asked next still sees the whole file.
bool isTiff(QIODevice *device) {
    const QByteArray head = device->peek(4);
    return head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4);
}

class RecordingHandler : public QImageIOHandler {
public:
    bool canRead() const override { return claiming && isTiff(device()); }
    bool read(QImage *image) override {
        if (!canRead())
            return false;
        device()->readAll();
        *image = RecordingReaderPicture();
        return true;
    }
    // The registry decodes nothing whose size a reader does not state.
    bool supportsOption(ImageOption option) const override { return option == Size; }
    QVariant option(ImageOption option) const override {
        return option == Size ? QVariant(RecordingReaderPicture().size()) : QVariant();
    }
};
} // namespace

QImageIOPlugin::Capabilities RecordingReaderPlugin::capabilities(QIODevice *device,
                                                                 const QByteArray &format) const {
    // Without a device only the format can be judged: this ignores the claim and records nothing.
    if (!device || !device->isReadable())
        return format == "tiff" ? CanRead : Capabilities();
    if ((!format.isEmpty() && format != "tiff") || !isTiff(device))
        return {};
    // Recorded before the answer, so a refused query counts too.
    asks.append(format.isEmpty() ? QStringLiteral("by content") : QString::fromLatin1(format));
    return claiming ? CanRead : Capabilities();
}

QImageIOHandler *RecordingReaderPlugin::create(QIODevice *device, const QByteArray &) const {
    // The caller owns the handler, as Qt's plugin interface has it.
    auto *handler = new RecordingHandler;
    handler->setDevice(device);
    handler->setFormat("tiff");
    return handler;
}

void RecordingReader::Claim(bool claim) {
    claiming = claim;
}

QStringList RecordingReader::TakeAsks() {
    // The exchange empties the list in the same step, so the next call starts afresh.
    QStringList taken = std::exchange(asks, {});
    taken.removeDuplicates();
    return taken;
}

QImage RecordingReaderPicture() {
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(qRgb(255, 0, 255));
    return image;
}
