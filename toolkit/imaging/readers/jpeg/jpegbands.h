#pragma once

#include "jpegsession.h"

#include <vector>

struct JpegRowRange {
    int firstRow;
    int endRow;
    // The row its decoder starts at: 0, or the start of a restart interval one block row above
    // the band.
    int inputFirstRow = 0;
};

// How many decoders a picture is worth on this many usable cores: no more than the cores, so
// that no decoder waits for a core while re-reading the data the others read too (on two
// cores, two at most); one for a small picture, where starting threads costs more than it
// saves, and for a multi-scan file, whose every decoder would hold the whole picture's
// coefficients.
int jpegDecoderCount(const JpegFacts &facts, unsigned cores);

// Splits the picture's rows into that many bands, on block-row boundaries. A decoder still
// reads all the data before its band, so later bands are made thinner: every decoder then
// finishes at about the same time.
std::vector<JpegRowRange> jpegBands(const JpegFacts &facts, int decoders);

// The same for a file whose restart intervals start often enough: no more than the cores, and
// one for a small picture, with no further limit, since no decoder reads another's data. 0
// when the restart interval gives fewer than two bands.
int jpegRestartDecoderCount(const JpegFacts &facts, unsigned cores);

// Splits the picture's rows into about that many bands of equal height, each but the first
// starting one block row below the start of a restart interval, whose decoder starts there and
// decodes that row too for the chroma upsampling of the band's first rows. Empty when the
// restart intervals give fewer than two such bands.
std::vector<JpegRowRange> jpegRestartBands(const JpegFacts &facts, int decoders);
