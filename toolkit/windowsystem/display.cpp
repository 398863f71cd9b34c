#include "display.h"

#include "exceptions.h"

#include <QByteArray>
#include <QtGlobal>

#include <xcb/xcb.h>

std::shared_ptr<void> requireDisplay() {
    // Another platform (offscreen, wayland, a list) is Qt's to start; so is the default one
    // where a Wayland session may serve it.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() ? !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                           : !platform.startsWith("xcb"))
        return nullptr;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        throw EInvalidOperation(QStringLiteral(
            "No graphical session: the viewer needs a display (DISPLAY or WAYLAND_DISPLAY)"));
    // Qt's own X11 platform connects the same way; a display that cannot be reached would
    // abort it.
    std::shared_ptr<void> connection(xcb_connect(nullptr, nullptr), [](void *connection) {
        xcb_disconnect(static_cast<xcb_connection_t *>(connection));
    });
    if (xcb_connection_has_error(static_cast<xcb_connection_t *>(connection.get())))
        throw EInvalidOperation(QStringLiteral("Cannot open the display \"%1\"").arg(display));
    return connection;
}
