/*
 * Drives an X server for the viewer benchmark: finds a process's top-level window, copies its
 * pixels, and sends clicks and keys. All methods share the one display connection held in
 * Connection, so IsOpen must be true before any other method is called. Grab also keeps a
 * shared-memory image there between calls, which ties its size, its segment and the returned
 * picture together. Input goes out as XTest events, which the server treats like those of real
 * devices, so it reaches whichever window has the focus or lies under the pointer.
 */
#include "xdisplay.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace {
// A window that goes away between two requests is no error for a camera.
int ignoreErrors(Display *, XErrorEvent *) {
    // Xlib's default handler would end the process. With this one, a failed request shows only in
    // the return value of the call that made it.
    return 0;
}

// Xlib hands out format 32 items as longs, 8 bytes each on 64-bit Linux, hence the unsigned long
// array. A property that is absent or of another type gives an empty list, and at most 65536 items
// are read.
QList<unsigned long> windowProperty(Display *display, Window window, const char *name, Atom type) {
    QList<unsigned long> values;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False,
                           type, &actualType, &format, &count, &after, &data) == Success &&
        data && format == 32) {
        const auto *items = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < count; ++i)
            values.append(items[i]);
    }
    if (data)
        XFree(data);
    return values;
}
} // namespace

struct XDisplay::Connection {
    Display *display = nullptr;
    XShmSegmentInfo shm{};
    XImage *shmImage = nullptr;
    QSize shmSize;

    // The server detaches while the segment is still mapped here. XDestroyImage frees only the
    // structure of a shared-memory image, so the pixels need their own shmdt; a QImage from an
    // earlier Grab dangles after that.
    void dropImage() {
        if (!shmImage)
            return;
        XShmDetach(display, &shm);
        XDestroyImage(shmImage);
        shmdt(shm.shmaddr);
        shmImage = nullptr;
        shmSize = QSize();
    }
    QList<Window> clientWindows() {
        QList<Window> windows;
        for (unsigned long id :
             windowProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW))
            windows.append(Window(id));
        return windows;
    }
};

XDisplay::XDisplay() : x_(std::make_unique<Connection>()) {
    x_->display = XOpenDisplay(nullptr);
    // The handler is set for the whole process, not for this connection alone.
    if (x_->display)
        XSetErrorHandler(ignoreErrors);
}

XDisplay::~XDisplay() {
    // Detaching needs the display, so the image goes before the connection closes.
    x_->dropImage();
    if (x_->display)
        XCloseDisplay(x_->display);
}

bool XDisplay::IsOpen() const {
    return x_->display != nullptr;
}

Window XDisplay::FindWindowOf(pid_t pid) {
    for (Window window : x_->clientWindows()) {
        const QList<unsigned long> owner =
            windowProperty(x_->display, window, "_NET_WM_PID", XA_CARDINAL);
        // Windows that carry no process id are passed over; the first match in the list's order
        // wins.
        if (!owner.isEmpty() && pid_t(owner.first()) == pid)
            return window;
    }
    return 0;
}

bool XDisplay::IsMapped(Window window) {
    XWindowAttributes attributes;
    // IsViewable also requires every ancestor to be mapped, not just the window itself.
    return XGetWindowAttributes(x_->display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

QSize XDisplay::SizeOf(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x_->display, window, &attributes))
        return QSize();
    return QSize(attributes.width, attributes.height);
}

QImage XDisplay::Grab(Window window) {
    const QSize size = SizeOf(window);
    // A window that has gone gives an invalid size, which counts as empty too.
    if (size.isEmpty())
        return QImage();
    // One shared-memory image, remade when the window's size changes: a grab then costs the
    // server a copy, not a transfer through the socket.
    if (size != x_->shmSize) {
        x_->dropImage();
        const int screen = DefaultScreen(x_->display);
        x_->shmImage = XShmCreateImage(x_->display, DefaultVisual(x_->display, screen), 24, ZPixmap,
                                       nullptr, &x_->shm, size.width(), size.height());
        // The stored size is still invalid here, so the next grab tries again.
        if (!x_->shmImage)
            return QImage();
        // The row length comes from Xlib and includes its padding. At four bytes a pixel, an 800
        // by 600 window needs 3200 * 600 = 1920000 bytes.
        x_->shm.shmid = shmget(IPC_PRIVATE, size_t(x_->shmImage->bytes_per_line) * size.height(),
                               IPC_CREAT | 0600);
        x_->shm.shmaddr = x_->shmImage->data =
            static_cast<char *>(shmat(x_->shm.shmid, nullptr, 0));
        x_->shm.readOnly = False;
        XShmAttach(x_->display, &x_->shm);
        XSync(x_->display, False);
        // Once marked for removal, the segment lives until its last user detaches, so none is left
        // behind if the process dies. The XSync before it makes sure that the server has attached
        // by then.
        shmctl(x_->shm.shmid, IPC_RMID, nullptr);
        x_->shmSize = size;
    }
    if (!XShmGetImage(x_->display, window, x_->shmImage, 0, 0, AllPlanes))
        return QImage();
    // The picture wraps the shared memory without copying it, so the next grab overwrites its
    // pixels; a caller who keeps one must copy it.
    return QImage(reinterpret_cast<const uchar *>(x_->shmImage->data), size.width(), size.height(),
                  x_->shmImage->bytes_per_line, QImage::Format_RGB32);
}

void XDisplay::Focus(Window window) {
    XRaiseWindow(x_->display, window);
    XSetInputFocus(x_->display, window, RevertToParent, CurrentTime);
    XSync(x_->display, False);
}

void XDisplay::Click(Window window, int x, int y) {
    Window child = 0;
    int rootX = 0, rootY = 0;
    // XTest moves the pointer in root coordinates: a click at (10, 20) in a window placed at (100,
    // 50) goes to (110, 70).
    XTranslateCoordinates(x_->display, window, DefaultRootWindow(x_->display), x, y, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(x_->display, DefaultScreen(x_->display), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(x_->display, 1, True, CurrentTime);
    XTestFakeButtonEvent(x_->display, 1, False, CurrentTime);
    XSync(x_->display, False);
}

void XDisplay::Key(const char *keyName, bool press) {
    const KeyCode code = XKeysymToKeycode(x_->display, XStringToKeysym(keyName));
    XTestFakeKeyEvent(x_->display, code, press ? True : False, CurrentTime);
    // Flushing sends the event without waiting for the server's answer. A key that is pressed and
    // not released stays down, and the server then repeats it.
    XFlush(x_->display);
}

void XDisplay::Tap(const char *keyName) {
    Key(keyName, true);
    Key(keyName, false);
    XSync(x_->display, False);
}

void XDisplay::SetKeyRepeat(int delayMs, int intervalMs) {
    XkbSetAutoRepeatRate(x_->display, XkbUseCoreKbd, unsigned(delayMs), unsigned(intervalMs));
    XAutoRepeatOn(x_->display);
    XSync(x_->display, False);
}

void XDisplay::Sync() {
    XSync(x_->display, False);
}
