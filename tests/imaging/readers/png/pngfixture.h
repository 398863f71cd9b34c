#pragma once

#include <QByteArray>
#include <QList>

// PNG files written here, PngSuite-style: any colour type and depth, each row with a filter of
// the caller's choice, the zlib stream cut into IDAT chunks of a given size.
struct PngFixture {
    int width = 1;
    int height = 1;
    int bitDepth = 8;
    int colourType = 2;
    int interlace = 0;
    // The unfiltered rows, rowBytes() each, 16-bit samples big-endian.
    QByteArray samples;
    // The filter type of row y is filters[y % size]; none means 0 for every row.
    QList<int> filters;
    // Whole chunks (pngChunk()) between IHDR and the image data, and after it.
    QList<QByteArray> before;
    QList<QByteArray> after;
    int idatBytes = 8192;
    // zlib's window: 15 for 32 KB.
    int windowBits = 15;

    int channels() const;
    int rowBytes() const;
};

QByteArray pngChunk(const char *type, const QByteArray &data);
// The rows filtered and deflated, then the chunks.
QByteArray encodePng(const PngFixture &fixture);
// The file with the chunks of the fixture but the given zlib stream.
QByteArray encodePngStream(const PngFixture &fixture, const QByteArray &zlibStream);
// The fixture's filtered rows, uncompressed.
QByteArray filteredRows(const PngFixture &fixture);
