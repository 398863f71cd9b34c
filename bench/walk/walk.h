#pragma once

#include <QList>
#include <QString>

struct WalkOptions {
    QString viewerProgram;  // the viewer's executable
    QString photoFolder;    // where the pictures are kept between runs
    QString only;           // one viewer by name, to look at it alone
    QString otherBuild;     // another build of the viewer, walked in turns as imageviewer-B
    QList<int> cores{8, 2}; // each viewer pinned to this many CPUs in turn
    int runs = 3;
    int presses = 49; // the press and its repeats
    int intervalMs = 40;
};

// Holding the next-picture key through the folder in each viewer, pinned to each number of
// CPUs, all interleaved; prints a table per number of CPUs. Returns false when no viewer could
// be measured.
bool BenchWalk(const WalkOptions &options);
