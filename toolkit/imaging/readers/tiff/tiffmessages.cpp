/*
 * Brings libtiff's errors and warnings together in route(), which logs them and keeps the latest
 * error's text. A handle supplies its own TiffMessages through its open options, while the global
 * handlers share one per thread, so takeLibtiffError() must run on the thread that did the
 * decoding.
 */
#include "tiffmessages.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcLibtiff, "imageviewer.decoder.libtiff", QtCriticalMsg)

thread_local TiffMessages globalMessages;

// The one route of every libtiff message: formatted, logged where the category is on, and
// kept where it is an error.
void route(TiffMessages *messages, bool error, const char *module, const char *format,
           va_list arguments) {
    // Warnings nobody logs are dropped before the formatting; errors go on regardless, since their
    // text has to be kept.
    if (!error && !lcLibtiff().isWarningEnabled())
        return;
    const QString text = QStringLiteral("%1: %2").arg(
        QString::fromUtf8(module ? module : "libtiff"), QString::vasprintf(format, arguments));
    if (error && messages)
        messages->keepError(text);
    // Passed as an argument, so that a percent sign in the text is not taken for a format.
    qCWarning(lcLibtiff, "%s", qUtf8Printable(text));
}

int handleError(TIFF *, void *messages, const char *module, const char *format, va_list arguments) {
    route(static_cast<TiffMessages *>(messages), true, module, format, arguments);
    return 1; // handled: libtiff must not go on to its global handlers
}

int handleWarning(TIFF *, void *messages, const char *module, const char *format,
                  va_list arguments) {
    route(static_cast<TiffMessages *>(messages), false, module, format, arguments);
    return 1;
}

void globalError(const char *module, const char *format, va_list arguments) {
    route(&globalMessages, true, module, format, arguments);
}

void globalWarning(const char *module, const char *format, va_list arguments) {
    route(&globalMessages, false, module, format, arguments);
}
} // namespace

void routeTiffHandleMessages(TIFFOpenOptions *options, TiffMessages *messages) {
    TIFFOpenOptionsSetErrorHandlerExtR(options, handleError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, handleWarning, messages);
}

void routeLibtiffMessages() {
    TIFFSetWarningHandler(globalWarning);
    TIFFSetErrorHandler(globalError);
}

QString takeLibtiffError() {
    // Copied before the clearing, as lastError() returns a reference to the string about to be
    // replaced.
    QString error = globalMessages.lastError();
    globalMessages.keepError(QString());
    return error;
}
