/*
 * Sends libtiff's process-wide warnings and errors to one Qt logging category, both at warning
 * level, which stays silent by default because the category starts at QtCriticalMsg.
 */
#include "tiffmessages.h"

#include <QLoggingCategory>
#include <QString>

#include <tiffio.h>

namespace {
Q_LOGGING_CATEGORY(lcLibtiff, "imageviewer.decoder.libtiff", QtCriticalMsg)

void logLibtiffMessage(const char *module, const char *format, va_list arguments) {
    if (!lcLibtiff().isWarningEnabled())
        return;
    const QString text = QString::vasprintf(format, arguments);
    qCWarning(lcLibtiff, "%s: %s", module ? module : "libtiff", qUtf8Printable(text));
}
} // namespace

void routeLibtiffMessages() {
    TIFFSetWarningHandler(logLibtiffMessage);
    TIFFSetErrorHandler(logLibtiffMessage);
}
