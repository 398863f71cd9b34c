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
    qint64 ProcessId() const { return process_.processId(); }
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

// With BENCH_WALK_TRACE set, one line on standard error naming a moment of a run by its
// CLOCK_MONOTONIC nanoseconds, the clock of `perf record -k CLOCK_MONOTONIC`, so that a profile
// of the same run can be cut at the moments the bench saw (bench/walk/account.py reads them).
void TraceMoment(const char *what, qint64 pid, Clock::time_point at, const QString &details = {});

// The benches' table header line: the cores this process may use, the system and the date.
QString MachineLine();
