#pragma once

#include <QImage>
#include <QSize>

// The source reduced to `size` by area averaging: each pixel of the result is the mean of the
// source pixels under it, each weighted by the part of it that lies under, so that detail finer
// than a pixel of the result turns into its average colour instead of aliasing. Premultiplied
// channels are averaged, so a transparent pixel adds no colour of its own. The result is RGB32
// for an opaque source and ARGB32_Premultiplied otherwise; it is null when the source is null,
// size is empty or larger than the source in either direction, or memory runs out.
//
// The result's rows are made in horizontal bands on up to `threads` threads (four at most: the
// work is bound by memory), the caller among them, all ended before it returns; a thread that
// cannot start leaves its bands to the others. Small pictures take one thread. Any number of
// threads gives the same pixels.
//
// The steps that stream the picture have two forms: AVX2, taken where the processor has it, and
// portable ones, taken elsewhere and on request, so that both can be checked on one machine.
enum class AverageKernels { Fastest, Portable };
QImage areaAveraged(const QImage &source, const QSize &size, int threads,
                    AverageKernels kernels = AverageKernels::Fastest);
