#pragma once

#include <cstddef>

// Watches the program's requests to map a block's pages ahead (madvise MADV_POPULATE_WRITE).
// Armed, each such request waits until the reader has replaced its image and then reads the
// whole block first, so that a block freed under the request shows as a use after free.
namespace PageProbe {
int PopulateRequests();
std::size_t LastPopulateBytes();
void Arm(bool armed);
void ImageReplaced();
} // namespace PageProbe
