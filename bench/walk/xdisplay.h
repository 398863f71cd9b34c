#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

#include <memory>
#include <sys/types.h>

// Xlib's names stay in xdisplay.cpp: its macros clash with Qt's.
using Window = unsigned long;

// One connection to the X server as a user at the keyboard and a camera on the screen: finds
// a program's window, clicks and types through XTest, and grabs what the window shows.
class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    bool IsOpen() const;

    // The top-level client window of process pid (by _NET_WM_PID), or 0.
    Window FindWindowOf(pid_t pid);
    bool IsMapped(Window window);
    QSize SizeOf(Window window);

    // What the window shows now, as 32-bit pixels, or a null image when it cannot be read;
    // valid until the next grab.
    QImage Grab(Window window);

    void Focus(Window window);
    void Click(Window window, int x, int y);
    void Key(const char *keyName, bool press);
    void Tap(const char *keyName);
    // The server's own key repeat: the first repeat after delay, then one every interval.
    void SetKeyRepeat(int delayMs, int intervalMs);
    void Sync();

private:
    struct Connection;
    std::unique_ptr<Connection> x_;
};
