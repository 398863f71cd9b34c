#include "display.h"

#include "exceptions.h"

#include <QByteArray>
#include <QDir>
#include <QLibraryInfo>
#include <QtGlobal>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Qt's own X11 platform connects the same way; a display that cannot be reached would abort
// it.
std::shared_ptr<void> openX11() {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    // xcb_connect returns an object even when it fails, and that must be disconnected too. Owning
    // it before the error check lets the early return release it.
    std::shared_ptr<void> connection(xcb_connect(nullptr, nullptr), [](void *connection) {
        xcb_disconnect(static_cast<xcb_connection_t *>(connection));
    });
    if (xcb_connection_has_error(static_cast<xcb_connection_t *>(connection.get())))
        return nullptr;
    return connection;
}

// The compositor's socket where libwayland-client looks for it: WAYLAND_DISPLAY itself when it
// is absolute, otherwise inside XDG_RUNTIME_DIR. Connecting is all the check does.
bool waylandAnswers() {
    const QByteArray name = qgetenv("WAYLAND_DISPLAY");
    QByteArray path = name;
    if (!name.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + '/' + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused as well, because the terminating zero needs a byte and qstrcpy does
    // not check the room.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    qstrcpy(address.sun_path, path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

bool hasWaylandPlugin() {
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                         QStringLiteral("/platforms"));
    // The pattern needs a match after the hyphen, so one variant of the plugin, such as
    // libqwayland-generic.so, is enough.
    return !platforms.entryList({QStringLiteral("libqwayland-*.so")}, QDir::Files).isEmpty();
}

QString noSession() {
    return QStringLiteral(
        "No graphical session: the viewer needs a display (DISPLAY or WAYLAND_DISPLAY)");
}
QString x11Unreachable() {
    return QStringLiteral("Cannot open the display \"%1\"").arg(qEnvironmentVariable("DISPLAY"));
}
// Why X cannot be used: there is no display named, or the one named does not answer.
QString x11Failure() {
    return qEnvironmentVariableIsEmpty("DISPLAY") ? noSession() : x11Unreachable();
}
QString waylandUnreachable() {
    return QStringLiteral("Cannot reach the Wayland compositor \"%1\"")
        .arg(qEnvironmentVariable("WAYLAND_DISPLAY"));
}

std::shared_ptr<void> requireX11() {
    std::shared_ptr<void> connection = openX11();
    if (!connection)
        throw EInvalidOperation(x11Failure());
    return connection;
}

void requireWayland() {
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        throw EInvalidOperation(noSession());
    // Goes from the cheapest cause to the last: variable, socket, plugin. Each has its own
    // message, so the order decides what the user is told.
    if (!waylandAnswers())
        throw EInvalidOperation(waylandUnreachable());
    if (!hasWaylandPlugin())
        throw EInvalidOperation(QStringLiteral("No X display, and Qt's Wayland platform plugin is "
                                               "not installed (Debian: qt6-wayland)"));
}

} // namespace

std::shared_ptr<void> requireDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty()) {
        if (platform.contains(';'))
            return nullptr;
        if (platform.startsWith("xcb"))
            return requireX11();
        if (platform.startsWith("wayland"))
            requireWayland();
        return nullptr;
    }
    // Named here, so that Qt tries nothing else first: a stale WAYLAND_DISPLAY would cost a
    // failed connection and its complaints on standard error.
    if (std::shared_ptr<void> connection = openX11()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        return connection;
    }
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        throw EInvalidOperation(x11Failure());
    if (!waylandAnswers() && !qEnvironmentVariableIsEmpty("DISPLAY"))
        throw EInvalidOperation(
            QStringLiteral("Cannot open the display \"%1\" nor reach the Wayland compositor \"%2\"")
                .arg(qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY")));
    requireWayland();
    qputenv("QT_QPA_PLATFORM", "wayland");
    return nullptr;
}
