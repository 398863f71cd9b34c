#pragma once

#include <QList>
#include <QString>

struct FirstLoadOptions {
    QString viewerProgram;  // the viewer's executable
    QString folder;         // where the two pictures are kept between runs
    QList<int> cores{8, 2}; // each viewer pinned to this many CPUs in turn
    int runs = 5;
    const char *format = "jpeg"; // Qt's name of the pictures' format: "jpeg" or "png"
    QString otherBuild;          // another build of the viewer, in turns with it; or none
};

// The first large picture a fresh process shows: each viewer started anew 3 s after the last
// one ended, brought to a small picture, then the next-picture key pressed once, until the
// 24-MP photo shows, and once more until the next 24-MP photo shows; fitted and at natural size
// (checked in the framebuffer), the viewer against feh and nsxiv, pinned to each number of
// CPUs, all interleaved. Prints the table; false when nothing could be measured or a picture
// showed at the wrong size (then no table).
bool BenchFirstLoad(const FirstLoadOptions &options);
