#pragma once

#include "endianbytes.h"

#include <QByteArray>

#include <iterator>

// Small files that declare far more pixels than they hold, one builder a format.

inline quint32 crc32(const QByteArray &bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void appendPngChunk(QByteArray &png, const char *type, const QByteArray &data) {
    appendBigEndian32(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type) + data;
    png.append(typed);
    appendBigEndian32(png, crc32(typed));
}

inline QByteArray pngOfBitmap(quint32 width, quint32 height, char colourType,
                              const QByteArray &zlibData, char bitsPerSample = 8) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian32(header, width);
    appendBigEndian32(header, height);
    header.append(bitsPerSample);
    header.append(colourType);
    header.append("\x00\x00\x00", 3); // deflate, no filter method, no interlace
    appendPngChunk(png, "IHDR", header);
    appendPngChunk(png, "IDAT", zlibData);
    appendPngChunk(png, "IEND", QByteArray());
    return png;
}

// RGBA with almost no pixel data: the decode fails once the data runs out.
inline QByteArray hugePng(quint32 width, quint32 height) {
    return pngOfBitmap(width, height, '\x06',
                       QByteArray("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
}

// A complete, black 8-bit greyscale picture; zeros compress about a thousandfold.
inline QByteArray blackGreyPng(quint32 width, quint32 height) {
    const QByteArray rows(qsizetype(width + 1) * height, '\0'); // filter byte "none" a row
    // qCompress gives a zlib stream behind a four-byte length of its own.
    return pngOfBitmap(width, height, '\x00', qCompress(rows, 9).mid(4));
}

// A complete, transparent black RGBA picture of 16 bits a sample, which Qt's PNG reader keeps
// at eight bytes a pixel.
inline QByteArray blackRgba64Png(quint32 width, quint32 height) {
    const QByteArray rows(qsizetype(width * 8 + 1) * height, '\0');
    return pngOfBitmap(width, height, '\x06', qCompress(rows, 9).mid(4), 16);
}

// An ICNS file of one element of the given type, with no table of contents.
inline QByteArray icnsOf(const char (&type)[5], const QByteArray &element) {
    QByteArray icns("icns", 4);
    appendBigEndian32(icns, quint32(8 + 8 + element.size()));
    icns.append(type, 4);
    appendBigEndian32(icns, quint32(8 + element.size()));
    return icns + element;
}

inline QByteArray hugeBmp(qint32 width, qint32 height) {
    QByteArray bmp("BM");
    appendLittleEndian32(bmp, 14 + 40 + 16); // file size as written
    appendLittleEndian32(bmp, 0);
    appendLittleEndian32(bmp, 14 + 40); // pixel data offset
    appendLittleEndian32(bmp, 40);
    appendLittleEndian32(bmp, quint32(width));
    appendLittleEndian32(bmp, quint32(height));
    appendLittleEndian16(bmp, 1);  // planes
    appendLittleEndian16(bmp, 24); // bits per pixel
    for (int i = 0; i < 6; ++i)    // no compression, no size, densities, palette counts
        appendLittleEndian32(bmp, 0);
    bmp.append(16, '\x7f');
    return bmp;
}

inline QByteArray hugeTga(quint16 width, quint16 height) {
    QByteArray tga(12, '\0');
    tga[2] = 2; // uncompressed true colour
    appendLittleEndian16(tga, width);
    appendLittleEndian16(tga, height);
    tga.append('\x20'); // 32 bits per pixel
    tga.append('\x28'); // 8 attribute bits, top-left origin
    tga.append(16, '\x7f');
    return tga;
}

// A bare codestream: SIZ for one 8-bit component, COD, QCD and one tile part with a few bytes.
// Code-blocks are 2^(2 + codeBlockExponent) samples a side.
inline QByteArray hugeJ2k(quint32 width, quint32 height, char codeBlockExponent = 4) {
    QByteArray j2k("\xFF\x4F\xFF\x51", 4);
    appendBigEndian16(j2k, 41);
    appendBigEndian16(j2k, 0);
    for (quint32 value : {width, height, 0u, 0u, width, height, 0u, 0u})
        appendBigEndian32(j2k, value);
    appendBigEndian16(j2k, 1);             // one component
    j2k.append("\x07\x01\x01", 3);         // 8 bits unsigned, no subsampling
    j2k.append("\xFF\x52\x00\x0C", 4);     // COD
    j2k.append("\x00\x00\x00\x01\x00", 5); // default precincts, LRCP, one layer, no MCT
    j2k.append('\x05');                    // five levels
    j2k.append(codeBlockExponent);
    j2k.append(codeBlockExponent);
    j2k.append("\x00\x01", 2);             // plain code-block style, 5/3 wavelet
    j2k.append("\xFF\x5C\x00\x13\x40", 5); // QCD: no quantisation, two guard bits
    j2k.append(16, '\x40');
    j2k.append("\xFF\x90\x00\x0A\x00\x00\x00\x00\x00\x00\x00\x01", 12); // SOT
    j2k.append("\xFF\x93", 2);                                          // SOD
    j2k.append(16, '\x00');
    j2k.append("\xFF\xD9", 2);
    return j2k;
}

// A little-endian TIFF of one 8-bit strip holding stripData as it is stored.
inline QByteArray tiffOfOneStrip(quint32 width, quint32 height, quint16 photometric,
                                 quint16 samples, quint16 compression,
                                 const QByteArray &stripData) {
    QByteArray tiff("II*\0", 4);
    appendLittleEndian32(tiff, 8);
    struct Entry {
        quint16 tag, type;
        quint32 value;
    };
    const quint32 dataOffset = 8 + 2 + 9 * 12 + 4;
    const Entry entries[] = {
        {256, 4, width},       {257, 4, height},      {258, 3, 8},
        {259, 3, compression}, {262, 3, photometric}, {273, 4, dataOffset},
        {277, 3, samples},     {278, 4, height},      {279, 4, quint32(stripData.size())},
    };
    appendLittleEndian16(tiff, quint16(std::size(entries)));
    for (const Entry &entry : entries) {
        appendLittleEndian16(tiff, entry.tag);
        appendLittleEndian16(tiff, entry.type);
        appendLittleEndian32(tiff, 1);
        if (entry.type == 3) {
            appendLittleEndian16(tiff, quint16(entry.value));
            appendLittleEndian16(tiff, 0);
        } else {
            appendLittleEndian32(tiff, entry.value);
        }
    }
    appendLittleEndian32(tiff, 0);
    return tiff + stripData;
}

// Grey and uncompressed, with 16 bytes of pixels.
inline QByteArray hugeTiff(quint32 width, quint32 height) {
    return tiffOfOneStrip(width, height, 1, 1, 1, QByteArray(16, '\x7f'));
}

// A complete CMYK picture without ink in one Deflate strip: Qt reads it through libtiff's RGBA
// interface, which decodes the whole strip beside the picture.
inline QByteArray blankCmykTiff(quint32 width, quint32 height) {
    const QByteArray samples(qsizetype(width) * height * 4, '\0');
    return tiffOfOneStrip(width, height, 5, 4, 8, qCompress(samples, 9).mid(4));
}

inline QByteArray hugeGif(quint16 width, quint16 height) {
    QByteArray gif("GIF89a");
    appendLittleEndian16(gif, width);
    appendLittleEndian16(gif, height);
    gif.append("\x80\x00\x00", 3); // a global table of two colours
    gif.append("\x00\x00\x00\xff\xff\xff", 6);
    gif.append('\x2c');
    appendLittleEndian32(gif, 0);
    appendLittleEndian16(gif, width);
    appendLittleEndian16(gif, height);
    gif.append('\x00');
    gif.append("\x02\x02\x44\x01\x00\x3b", 6); // a tiny LZW stream, then the trailer
    return gif;
}
