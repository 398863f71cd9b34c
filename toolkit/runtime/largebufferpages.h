#pragma once

#include <cstddef>

// The pages of a large buffer that a load fills once and frees when it is done: the picture,
// a reader's working rows, a JPEG's coefficients.
//
// 2 MiB pages fault such a buffer in a few dozen times instead of tens of thousands, but only
// while the free memory they come from is warm. A virtual machine that reports free memory to
// its host (virtio free page reporting, which hands back free 2 MiB blocks 2 s after they are
// freed) takes those blocks back from the host page by page, and then 2 MiB pages cost twice
// what 4 KiB ones do: 96 MB on one thread here took 55-100 ms, against 35 ms on 4 KiB pages
// and 10 ms on warm 2 MiB ones. So a buffer goes on 2 MiB pages while the user moves from
// picture to picture (a buffer at least half its size was freed within the last second, and
// that memory is still warm), and on 4 KiB pages after a pause and for the first picture of a
// process.
inline constexpr std::size_t LargeBufferPageBytes = std::size_t(2) << 20;

// Advises the kernel on the pages of a buffer of its own that starts on a 2 MiB boundary.
void adviseLargeBufferPages(void *start, std::size_t bytes);

// Whoever frees a buffer advised above says so, as the buffer goes.
void noteLargeBufferFreed(std::size_t bytes);
