#include "tiffmessages.h"

#include <QLoggingCategory>
#include <QString>

#include <tiffio.h>

namespace {
Q_LOGGING_CATEGORY(lcLibtiff, "imageviewer.decoder.libtiff", QtCriticalMsg)

void logLibtiffMessage(const char *module, const char *format, va_list arguments) {
    // The text is formatted only when the category is on.
    qCWarning(lcLibtiff, "%s: %s", module ? module : "libtiff",
              qUtf8Printable(QString::vasprintf(format, arguments)));
}
} // namespace

void routeLibtiffMessages() {
    TIFFSetWarningHandler(logLibtiffMessage);
    TIFFSetErrorHandler(logLibtiffMessage);
}
