#pragma once

#include <cstddef>
#include <vector>

// Watches the program's advice on its memory (madvise): the bytes of each request for huge pages
// or against them, and how often it asked for a block's pages to be mapped ahead.
namespace PageProbe {
int PopulateRequests();
// The bytes of each request for huge pages, in order.
std::vector<std::size_t> HugePageSizes();
// The bytes of each request against huge pages, in order.
std::vector<std::size_t> SmallPageSizes();
} // namespace PageProbe
