// libFuzzer entry: every input through the restart marker scan on its own, then through the
// JPEG reader, from memory, in bands on several threads as a large picture would be (from its
// restart markers where they allow it).
#include "fuzzimagehandler.h"
#include "jpeghandler.h"
#include "jpegrestarts.h"

namespace {
class BandedJpegHandler : public JpegHandler {
public:
    BandedJpegHandler() { setDecoderCount(3); }
};

// The scan's answer stays within the file: intervals in order after the frame header's height.
void checkRestarts(const uint8_t *data, size_t size) {
    const std::optional<JpegRestarts> restarts = readJpegRestarts(data, size);
    if (!restarts)
        return;
    if (restarts->intervalStarts.empty() || restarts->heightAt + 2 > restarts->intervalStarts[0])
        __builtin_trap();
    for (size_t i = 1; i < restarts->intervalStarts.size(); ++i)
        if (restarts->intervalStarts[i] <= restarts->intervalStarts[i - 1] ||
            restarts->intervalStarts[i] > size)
            __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    checkRestarts(data, size);
    return FuzzImageHandler<BandedJpegHandler>(data, size, 64, true);
}
