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
// Smaller buffers are plain allocations.
inline constexpr std::size_t LargeBufferLeastBytes = 4 * LargeBufferPageBytes;

// A buffer of the C library's on a 2 MiB boundary with its pages advised as below, or null
// where there is no memory for it; freed by freeLargeBuffer.
void *allocateLargeBuffer(std::size_t bytes);
void freeLargeBuffer(void *buffer);

// For a buffer of its own (a mapping) that starts on a 2 MiB boundary: advises the kernel on its
// pages, and its owner says when it is freed.
void adviseLargeBufferPages(void *start, std::size_t bytes);
void noteLargeBufferFreed(std::size_t bytes);
