#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>

#include <openjpeg.h>

#include <functional>

// One component of a test image; `sample` gives the value at component sample (x, y).
struct FixtureComponent {
    int precision = 8;
    bool isSigned = false;
    int dx = 1;
    int dy = 1;
    bool alpha = false; // written as a channel definition (JP2 only)
    std::function<int(int x, int y)> sample;
};

// An image to encode with OpenJPEG; the area is [x0, x0 + width) x [y0, y0 + height) on the
// reference grid.
struct FixtureImage {
    int width = 0;
    int height = 0;
    int x0 = 0;
    int y0 = 0;
    OPJ_COLOR_SPACE colourSpace = OPJ_CLRSPC_UNSPECIFIED;
    QList<FixtureComponent> components;
    QByteArray iccProfile;
    bool boxFile = true; // JP2 boxes, or a bare codestream
};
Q_DECLARE_METATYPE(FixtureImage)

// Lossless; an empty array if OpenJPEG refuses.
QByteArray encodeFixture(const FixtureImage &fixture);
