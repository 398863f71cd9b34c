#pragma once

#include <cstddef>
#include <vector>

// Watches the program's advice on its memory (madvise): how often it asked for huge pages, for
// how many bytes each time, and how often it asked for a block's pages to be mapped ahead.
namespace PageProbe {
int HugePageRequests();
std::size_t LastHugePageBytes();
int PopulateRequests();
// The bytes of each request for huge pages, in order.
std::vector<std::size_t> HugePageSizes();
} // namespace PageProbe
