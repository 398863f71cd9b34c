#pragma once

#include <QList>
#include <QString>

// Start-up to the painted window: from the spawn until the window on the X server shows its
// content, the viewer against a bare Qt window of the same size, the same window with the kinds
// of widgets the viewer has and their texts (what any program with such a window pays), and feh
// showing a small picture (smallPicture; left out when empty or feh is missing), interleaved, every
// program pinned with taskset to each number of CPUs in turn; otherBuild, when not empty, is
// another build of the viewer taken in the same turns. Prints the table; false when the viewer or
// the bare window could not be measured.
bool BenchStartup(const QString &viewerProgram, const QString &bareWindowProgram,
                  const QString &smallPicture, const QList<int> &cores, int runs,
                  const QString &otherBuild = QString());
