// libFuzzer entry: every input through the bmp reader, from memory.
#include "bmphandler.h"
#include "fuzzimagehandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return FuzzImageHandler<BmpHandler>(data, size, 64);
}
