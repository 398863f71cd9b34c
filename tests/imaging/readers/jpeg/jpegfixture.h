#pragma once

#include "jpegcoefficients.h"

#include <QByteArray>
#include <QImage>
#include <QList>

// One scan of a progressive script: the components (frame indices), the band of coefficients
// and the bits of successive approximation, as libjpeg's jpeg_scan_info has them.
struct JpegScanScript {
    QList<int> components;
    int spectralStart = 0;
    int spectralEnd = 0;
    int approximationHigh = 0;
    int approximationLow = 0;
};

// How a test JPEG is written with libjpeg.
struct JpegFixture {
    enum class Model { Grey, YCbCr, Rgb, AdobeCmyk, AdobeYcck, PlainCmyk };
    int width = 64;
    int height = 64;
    Model model = Model::YCbCr;
    // Sampling of the first component; the others are 1x1.
    int hSampling = 2;
    int vSampling = 2;
    bool progressive = false;
    // The scans of a progressive file; empty for libjpeg's own script.
    QList<JpegScanScript> scans;
    // A restart marker every so many rows of MCUs, or else every so many MCUs.
    int restartRows = 0;
    int restartMcus = 0;
    int quality = 90;
    // APP2 payloads after "ICC_PROFILE\0" and the chunk numbers: one chunk each.
    QList<QByteArray> iccChunks;
};

// A fixture of that size, colour model and sampling of the first component, the rest as
// defaults.
JpegFixture MakeJpegFixture(int width, int height, JpegFixture::Model model, int h = 2, int v = 2);

// The fixture's bytes: a photo-like picture with smooth colour and grain, so that every
// component and the chroma upsampling show in the output. Empty if libjpeg refused.
QByteArray EncodeJpeg(const JpegFixture &fixture);

// libjpeg-turbo's own decode of the whole file on one decompressor, with the settings our reader
// uses (accurate integer DCT, smooth chroma upsampling) into 32-bit RGB, for grey, YCbCr and RGB
// files; null when libjpeg gives up. Its warnings are dropped.
QImage DecodeJpegWithLibjpeg(const QByteArray &file);

// libjpeg's coefficients of the file (jpeg_read_coefficients), with each component's
// quantisation table, in the form a decoder of ours hands them over; false when libjpeg gives up.
// *yccOrGrey, when asked for, tells whether libjpeg takes the file for YCbCr or grey; *mended,
// libjpeg's code of the last warning of damage it mended on the way (0 for none).
bool ReadJpegCoefficients(const QByteArray &file, JpegCoefficientPicture *picture,
                          bool *yccOrGrey = nullptr, int *mended = nullptr);

// The file again, sequential, with the picture's coefficients and quantisation tables in place
// of its own (by component: components sharing a table take the last one's) and Huffman tables
// made for them. Empty when libjpeg refuses the values: it writes AC coefficients up to 1023
// and DC differences up to 2047.
QByteArray RewriteJpegCoefficients(const QByteArray &file, const JpegCoefficientPicture &picture);
