#include "display.h"

#include "exceptions.h"

#include <QtGlobal>

#include <xcb/xcb.h>

void RequireDisplay() {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        throw EInvalidOperation(QStringLiteral(
            "No graphical session: the viewer needs a display, and neither DISPLAY nor "
            "WAYLAND_DISPLAY is set"));
    // Qt's own X11 platform connects the same way; a display that cannot be reached would
    // abort it.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reached)
        throw EInvalidOperation(QStringLiteral("Cannot open the display \"%1\"").arg(display));
}
