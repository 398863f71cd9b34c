#pragma once

#include <cstddef>

// Watches the program's advice on its memory (madvise): how often it asked for huge pages, for
// how many bytes last, and how often it asked for a block's pages to be mapped ahead.
namespace PageProbe {
int HugePageRequests();
std::size_t LastHugePageBytes();
int PopulateRequests();
} // namespace PageProbe
