#pragma once

#include "xdisplay.h"

#include <QProcess>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to);

// One program started on the X display, with its window once it shows.
class Session {
public:
    Session(XDisplay &display, const QString &program, const QStringList &arguments,
            const QString &workingFolder = QString());
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool Started() const { return started_; }
    Clock::time_point StartedAt() const { return startedAt_; }
    // Waits until the program's window is viewable; 0 when it never is.
    Window WaitForWindow(std::chrono::milliseconds timeout);
    Window WindowId() const { return window_; }
    // Grabs the window until test accepts a grab; false on timeout.
    bool WaitUntil(const std::function<bool(const QImage &)> &test,
                   std::chrono::milliseconds timeout);

private:
    XDisplay &display_;
    QProcess process_;
    bool started_ = false;
    Clock::time_point startedAt_;
    Window window_ = 0;
};

// The benches' table header line: the cores this process may use, the system and the date.
QString MachineLine();
