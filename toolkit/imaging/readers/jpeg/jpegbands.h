#pragma once

#include "jpegsession.h"

#include <vector>

struct JpegRowRange {
    int firstRow;
    int endRow;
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
