#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Where the restart intervals of a sequential JPEG's one scan begin, read from the file's bytes
// without decoding them. Each interval's data decodes on its own (the DC predictions start anew
// after a restart marker), so a decoder can start at any of them.
struct JpegRestarts {
    int width = 0;
    int height = 0;
    // MCUs per interval, as the last restart interval marker before the scan gives it.
    int interval = 0;
    // Where the two bytes of the frame header's height are.
    size_t heightAt = 0;
    // The first byte of each interval's entropy-coded data: the first after the scan header,
    // then the one after each restart marker.
    std::vector<size_t> intervalStarts;
};

// The file's restart intervals when its header is a plain run of segments up to a baseline or
// extended sequential Huffman frame (SOF0, SOF1) with a restart interval, and its scan's data
// holds restart markers RST0, RST1, ... in order, modulo 8, up to the end of image marker. Nothing
// for anything else: another frame type, no restart interval, a missing, extra or out-of-order
// marker, a DNL or any other marker in or after the data, a file cut short.
std::optional<JpegRestarts> readJpegRestarts(const unsigned char *data, size_t size);
