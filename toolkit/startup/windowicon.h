#pragma once

#include <QIcon>

#ifdef IMAGEVIEWER_DESKTOP_FILE_NAME
// The launcher's artwork at every size the program carries (the resource of data/); a program
// built without it keeps the window system's icon.
QIcon windowIcon();
#endif
