// libFuzzer entry: every input through the JPEG reader, from memory, in bands on several
// threads as a large picture would be.
#include "fuzzimagehandler.h"
#include "jpeghandler.h"

namespace {
class BandedJpegHandler : public JpegHandler {
public:
    BandedJpegHandler() { setDecoderCount(3); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return FuzzImageHandler<BandedJpegHandler>(data, size, 64, true);
}
