#pragma once

#include <QString>

// Start-up to the painted window: from the spawn until the window on the X server shows its
// content, the viewer against a bare Qt window of the same size, interleaved. Prints the
// table; false when either could not be measured.
bool BenchStartup(const QString &viewerProgram, const QString &bareWindowProgram, int runs);
