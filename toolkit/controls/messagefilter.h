#pragma once

// Keeps standard error quiet in normal use: the decoders' complaints about damaged or unusual
// files (Qt's image I/O and colour-profile categories, libpng's errors, Qt's ICNS reader's
// uncategorised warnings, libtiff's own messages) and Qt's warning that XDG_RUNTIME_DIR is not
// set, which every start outside a desktop session prints, are dropped, while every other
// message, such as a real programming error, still prints. QT_LOGGING_RULES outranks the
// filter: "qt.gui.imageio*=true" brings the decoders' messages back, "imageviewer.decoder.*=true"
// those of libtiff and OpenJPEG.
void installMessageFilter();
