/*
 * Hands out stored pixels from a buffer that readBytes() drains and refill() replaces. Packet
 * state stays in the members between calls, so a packet can start in one line and end in a later
 * one; lines must therefore be read in order. The device usually stands ahead of the pixels
 * delivered.
 */
#include "tgascanlinereader.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace {

constexpr qint64 ChunkSize = 64 * 1024;

} // namespace

TgaScanLineReader::TgaScanLineReader(QIODevice *device, int pixelBytes, bool runLength)
    : device_(device), pixelBytes_(pixelBytes), runLength_(runLength) {}

bool TgaScanLineReader::readLine(uchar *out, int pixels) {
    if (!runLength_)
        return readBytes(out, qint64(pixels) * pixelBytes_);

    while (pixels > 0) {
        if (packetLeft_ == 0) {
            uchar packetHeader = 0;
            if (!readBytes(&packetHeader, 1))
                return false;
            // The low seven bits hold the count less one and the top bit marks a run: 0x82 is one
            // pixel repeated 3 times, 0x02 is 3 separate pixels.
            packetLeft_ = (packetHeader & 0x7f) + 1;
            packetIsRun_ = packetHeader & 0x80;
            if (packetIsRun_ && !readBytes(runPixel_, pixelBytes_))
                return false;
        }
        const int count = std::min(packetLeft_, pixels);
        if (packetIsRun_) {
            for (int i = 0; i < count; ++i, out += pixelBytes_)
                std::memcpy(out, runPixel_, pixelBytes_);
        } else {
            if (!readBytes(out, qint64(count) * pixelBytes_))
                return false;
            out += qint64(count) * pixelBytes_;
        }
        packetLeft_ -= count;
        pixels -= count;
    }
    return true;
}

bool TgaScanLineReader::readBytes(uchar *out, qint64 count) {
    while (count > 0) {
        if (bufferPos_ == buffer_.size() && !refill())
            return false;
        const qint64 take = std::min(count, qint64(buffer_.size()) - bufferPos_);
        std::memcpy(out, buffer_.constData() + bufferPos_, take);
        bufferPos_ += take;
        out += take;
        count -= take;
    }
    return true;
}

bool TgaScanLineReader::refill() {
    buffer_.resize(ChunkSize);
    const qint64 got = device_->read(buffer_.data(), ChunkSize);
    // A read error returns -1; it leaves an empty buffer, like the end of the data, and both
    // return false.
    buffer_.resize(std::max<qint64>(got, 0));
    bufferPos_ = 0;
    return got > 0;
}
