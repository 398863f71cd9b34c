// libFuzzer entry: every input through both TIFF readers of our own, from memory.
#include "fuzzimagehandler.h"
#include "tifffallbackhandler.h"
#include "tiffparallel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzImageHandler<TiffParallelHandler>(data, size, 32);
    return FuzzImageHandler<TiffFallbackHandler>(data, size, 32);
}
