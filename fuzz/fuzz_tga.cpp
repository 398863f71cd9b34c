// libFuzzer entry: every input through the tga reader, from memory.
#include "fuzzimagehandler.h"
#include "tgahandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return FuzzImageHandler<TgaHandler>(data, size, 64);
}
