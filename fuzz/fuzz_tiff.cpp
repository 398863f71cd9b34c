// libFuzzer entry: every input through the tiff reader, from memory.
#include "fuzzimagehandler.h"
#include "tifffallbackhandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return FuzzImageHandler<TiffFallbackHandler>(data, size, 32);
}
