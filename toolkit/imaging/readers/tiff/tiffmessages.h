#pragma once

// libtiff prints its warnings and errors to standard error unless given handlers of its own;
// Qt's TIFF reader shares the library and sets none. This sends every libtiff message that a
// handle does not handle itself to the category "imageviewer.decoder.libtiff", which is off
// unless the logging rules turn it on.
void routeLibtiffMessages();
