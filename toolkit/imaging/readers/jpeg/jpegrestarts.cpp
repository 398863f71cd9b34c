/*
 * Finds where each restart interval of a sequential JPEG begins, so that decoding can start at any
 * of them. The header's segments are walked up to the start of scan, collecting size and restart
 * interval, then the entropy-coded data is searched for markers up to the end of image. Anything
 * out of the ordinary gives no result rather than a partial one.
 */
#include "jpegrestarts.h"

#include <cstring>

namespace {

constexpr unsigned char Marker = 0xFF;
constexpr unsigned char Sof0 = 0xC0, Sof1 = 0xC1, Dht = 0xC4, Dac = 0xCC;
constexpr unsigned char Rst0 = 0xD0, Rst7 = 0xD7, Soi = 0xD8, Eoi = 0xD9, Sos = 0xDA;
constexpr unsigned char Dri = 0xDD;

// Covers frame kinds that are not accepted as well, so that they are refused instead of skipped
// like an unknown segment.
bool isFrame(unsigned char code) {
    return code >= 0xC0 && code <= 0xCF && code != Dht && code != Dac && code != 0xC8;
}

unsigned bigEndian16(const unsigned char *at) {
    return unsigned(at[0]) << 8 | at[1];
}

} // namespace

std::optional<JpegRestarts> readJpegRestarts(const unsigned char *data, size_t size) {
    if (size < 4 || data[0] != Marker || data[1] != Soi)
        return std::nullopt;
    JpegRestarts restarts;
    bool framed = false;
    size_t at = 2;
    size_t entropyStart = 0;
    while (entropyStart == 0) {
        if (at >= size || data[at] != Marker)
            return std::nullopt;
        while (at < size && data[at] == Marker)
            ++at;
        if (at + 3 > size)
            return std::nullopt;
        const unsigned char code = data[at++];
        // Only segments with a length may stand in the header: a stray restart, start or end
        // marker is damage that libjpeg steps over in its own way.
        if (code == 0 || code == 0x01 || (code >= Rst0 && code <= Eoi))
            return std::nullopt;
        const size_t length = bigEndian16(data + at);
        // The length counts its own two bytes, so the segment's content is length - 2 bytes long.
        if (length < 2 || at + length > size)
            return std::nullopt;
        const unsigned char *segment = data + at + 2;
        if (isFrame(code)) {
            if (framed || (code != Sof0 && code != Sof1) || length < 8 || segment[0] != 8)
                return std::nullopt;
            framed = true;
            // Past the two length bytes and the precision byte.
            restarts.heightAt = at + 3;
            restarts.height = int(bigEndian16(segment + 1));
            restarts.width = int(bigEndian16(segment + 3));
        } else if (code == Dri) {
            if (length != 4)
                return std::nullopt;
            restarts.interval = int(bigEndian16(segment));
        } else if (code == Sos) {
            if (!framed)
                return std::nullopt;
            entropyStart = at + length;
        }
        at += length;
    }
    // Without an interval there are no restart markers to start from, and a zero height leaves the
    // number of rows unknown.
    if (restarts.interval == 0 || restarts.height == 0 || restarts.width == 0)
        return std::nullopt;
    restarts.intervalStarts.push_back(entropyStart);
    // In entropy-coded data every 0xFF byte is followed by 0x00, or by fill bytes 0xFF and a
    // marker's code.
    const unsigned char *byte = data + entropyStart;
    const unsigned char *end = data + size;
    unsigned nextRestart = 0;
    for (;;) {
        byte = static_cast<const unsigned char *>(std::memchr(byte, Marker, size_t(end - byte)));
        if (!byte)
            return std::nullopt;
        while (byte < end && *byte == Marker)
            ++byte;
        if (byte == end)
            return std::nullopt;
        const unsigned char code = *byte++;
        if (code == 0)
            continue;
        // Any other marker but the expected restart is refused below, a second start of scan
        // included, so only single-scan files get through.
        if (code == Eoi)
            return restarts;
        if (code < Rst0 || code > Rst7 || unsigned(code - Rst0) != nextRestart)
            return std::nullopt;
        // Restart numbers run from 0 to 7 and wrap: after 7, (7 + 1) & 7 expects 0 again. A lost
        // or repeated marker breaks the sequence, and with it the match between intervals and
        // rows.
        nextRestart = (nextRestart + 1) & 7;
        // The interval begins just after the marker: for 0xFF 0xD0 at offset 1000, at 1002.
        restarts.intervalStarts.push_back(size_t(byte - data));
    }
}
