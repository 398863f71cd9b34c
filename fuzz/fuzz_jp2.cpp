// libFuzzer entry: every input through the jp2 reader, from memory.
#include "fuzzimagehandler.h"
#include "jp2handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return FuzzImageHandler<Jp2Handler>(data, size, 1, true);
}
