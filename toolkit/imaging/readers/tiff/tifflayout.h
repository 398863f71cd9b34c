#pragma once

#include <QtGlobal>

#include <optional>
#include <tiffio.h>

// The tags of the current directory that decide how its pixels are stored.
struct TiffLayout {
    quint32 width = 0;
    quint32 height = 0;
    quint16 bitsPerSample = 1;
    quint16 samplesPerPixel = 1;
    quint16 sampleFormat = SAMPLEFORMAT_UINT;
    quint16 photometric = PHOTOMETRIC_MINISBLACK;
    quint16 planarConfig = PLANARCONFIG_CONTIG;
    quint16 compression = COMPRESSION_NONE;
    quint16 orientation = ORIENTATION_TOPLEFT;
    bool tiled = false;
    quint32 tileWidth = 0;    // tiled only
    quint32 tileHeight = 0;   // tiled only
    quint32 rowsPerStrip = 0; // stripped only, at most height
    // Samples carrying colour: 1 grey or palette, 3 RGB, 4 CMYK, 0 for anything else.
    int colourSamples = 0;
    // Index of the first extra sample when it is declared as alpha, else -1.
    int alphaSample = -1;
    bool alphaPremultiplied = false;

    bool planar() const { return planarConfig == PLANARCONFIG_SEPARATE; }
    bool isFloat() const { return sampleFormat == SAMPLEFORMAT_IEEEFP; }
    bool isGrey() const {
        return photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    }
};

// Reads the current directory's layout; nullopt when its basic tags are missing or unusable.
std::optional<TiffLayout> readTiffLayout(TIFF *tiff);
