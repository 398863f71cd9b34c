#pragma once

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

// Delivers the stored pixels one scan line at a time, undoing run-length packets, which may run
// on from one line into the next. Reads the device ahead in chunks of its own.
class TgaScanLineReader {
public:
    TgaScanLineReader(QIODevice *device, int pixelBytes, bool runLength);

    // Fills out with `pixels` stored pixels; false when the data ends first.
    bool readLine(uchar *out, int pixels);

private:
    bool readBytes(uchar *out, qint64 count);
    bool refill();

    QIODevice *device_;
    int pixelBytes_;
    bool runLength_;
    QByteArray buffer_;
    qint64 bufferPos_ = 0;
    int packetLeft_ = 0;
    bool packetIsRun_ = false;
    uchar runPixel_[4] = {};
};
