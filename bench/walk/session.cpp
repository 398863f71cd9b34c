/*
 * Starts one program, finds its window by process id and polls grabs of it until a caller's test
 * accepts one. The calls have an order: WaitForWindow() stores the window that WaitUntil() grabs,
 * so it must succeed first. The program lives no longer than the Session, whose destructor kills
 * it.
 */
#include "session.h"

#include "usablecores.h"

#include <QDateTime>
#include <QSysInfo>

#include <cstdio>
#include <thread>

double MsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

Session::Session(XDisplay &display, const QString &program, const QStringList &arguments,
                 const QString &workingFolder)
    : display_(display) {
    // An inherited platform choice could send a Qt program somewhere other than the X display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    if (!workingFolder.isEmpty())
        process_.setWorkingDirectory(workingFolder);
    // Taken before start(), so the cost of creating the process counts as start-up time.
    startedAt_ = Clock::now();
    process_.start(program, arguments);
    started_ = process_.waitForStarted(5000);
}

Session::~Session() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    // Waits for the killed process to end, so that it does not compete with the next one measured.
    process_.waitForFinished(5000);
}

Window Session::WaitForWindow(std::chrono::milliseconds timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    while (started_ && Clock::now() < end) {
        // Once found, the window is kept and only its mapping is polled.
        if (!window_)
            window_ = display_.FindWindowOf(pid_t(process_.processId()));
        if (window_ && display_.IsMapped(window_))
            return window_;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return 0;
}

bool Session::WaitUntil(const std::function<bool(const QImage &)> &test,
                        std::chrono::milliseconds timeout) {
    const Clock::time_point end = Clock::now() + timeout;
    while (Clock::now() < end) {
        const QImage grab = display_.Grab(window_);
        if (!grab.isNull() && test(grab))
            return true;
        // The pause and the grab itself limit how finely a caller can time the moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void TraceMoment(const char *what, qint64 pid, Clock::time_point at, const QString &details) {
    // Read once, at the first call; later changes to the variable have no effect.
    static const bool tracing = qEnvironmentVariableIsSet("BENCH_WALK_TRACE");
    if (!tracing)
        return;
    const long long ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    std::fprintf(stderr, "trace %s pid=%lld ns=%lld %s\n", what, (long long)pid, ns,
                 qPrintable(details));
}

QString MachineLine() {
    return QStringLiteral("%1 usable cores, %2, %3")
        .arg(usableCores())
        .arg(QSysInfo::prettyProductName(),
             QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")));
}
