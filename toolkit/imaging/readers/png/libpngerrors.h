#pragma once

// Qt's PNG reader gives libpng no error function, so libpng prints every error ("libpng error:
// Not a PNG file") to standard error itself before Qt sees the failure. Once this has run, a
// reader that sets no error function gets one that logs the message in Qt's image I/O
// category ("qt.gui.imageio") instead; everything else about libpng's error handling is kept.
void routeLibpngErrors();
