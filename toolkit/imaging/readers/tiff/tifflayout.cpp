/*
 * Turns the tags of the directory a handle stands on into a TiffLayout, so that later code can
 * judge and decode the pixels from plain fields. A missing or zero size or tile dimension, or a
 * zero sample count or depth, ends it with nullopt; other gaps get defaults. The colour sample
 * count is settled before the extra samples are looked at, because the search for alpha starts
 * from it.
 */
#include "tifflayout.h"

namespace {

int colourSamplesOf(quint16 photometric) {
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_PALETTE:
        return 1;
    case PHOTOMETRIC_RGB:
        return 3;
    case PHOTOMETRIC_SEPARATED:
        return 4;
    default:
        return 0;
    }
}

} // namespace

std::optional<TiffLayout> readTiffLayout(TIFF *tiff) {
    TiffLayout layout;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height))
        return std::nullopt;
    if (layout.width == 0 || layout.height == 0)
        return std::nullopt;

    // An absent tag yields libtiff's default, so the results go unchecked; a zero stored in the
    // file is caught below.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planarConfig);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &layout.orientation);
    if (layout.bitsPerSample == 0 || layout.samplesPerPixel == 0)
        return std::nullopt;
    if (layout.sampleFormat == SAMPLEFORMAT_VOID)
        layout.sampleFormat = SAMPLEFORMAT_UINT;

    // Writers sometimes leave Photometric out; guess as libtiff's RGBA reader does.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric))
        layout.photometric = layout.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    layout.colourSamples = colourSamplesOf(layout.photometric);
    if (layout.photometric == PHOTOMETRIC_SEPARATED) {
        quint16 inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
        // The 0 also keeps the alpha search below from running.
        if (inkSet != INKSET_CMYK)
            layout.colourSamples = 0;
    }

    layout.tiled = TIFFIsTiled(tiff);
    if (layout.tiled) {
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.tileWidth) ||
            !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.tileHeight) || layout.tileWidth == 0 ||
            layout.tileHeight == 0)
            return std::nullopt;
    } else {
        quint32 rows = 0;
        // The default is the largest 32-bit number, meaning one strip for the whole picture;
        // capping it at the height gives 600 for a picture of 600 rows.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
        layout.rowsPerStrip = rows == 0 ? layout.height : qMin(rows, layout.height);
    }

    // Only the first extra sample may be alpha, and only when the file says so.
    quint16 extraCount = 0;
    quint16 *extraKinds = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) && extraCount > 0 &&
        extraKinds && layout.colourSamples > 0) {
        // RGB with 4 samples and 1 extra gives max(3, 4 - 1) = 3, the alpha's index. With 3
        // samples and 1 declared extra it is max(3, 2) = 3, past the last sample, so no alpha is
        // recorded.
        const int first = qMax(layout.colourSamples, int(layout.samplesPerPixel) - extraCount);
        const bool alpha =
            extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA;
        if (alpha && first < layout.samplesPerPixel) {
            layout.alphaSample = first;
            layout.alphaPremultiplied = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
        }
    }
    return layout;
}
