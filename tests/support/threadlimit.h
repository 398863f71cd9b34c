#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <functional>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs body in a child process that may start at most `spareThreads` more threads, as under
// `ulimit -u` (RLIMIT_NPROC): the child's user's task count plus the spare ones is its limit.
// Root is not bound by that limit, so as root the child first becomes a user of its own, one no
// other process runs as. Returns body's result as the child's exit status, or -1 when the child
// could not be set up or did not end normally.
namespace threadlimit {
// The tasks (threads included) of the processes whose real user is uid.
inline int tasksOfUser(uid_t uid) {
    int tasks = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        bool number = false;
        pid.toUInt(&number);
        if (!number) // "self" and "thread-self" name processes counted already
            continue;
        QFile status(QStringLiteral("/proc/") + pid + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        bool mine = false;
        int threads = 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Uid:"))
                mine = line.mid(4).simplified().split(' ').value(0).toUInt() == uid;
            else if (line.startsWith("Threads:"))
                threads = line.mid(8).trimmed().toInt();
        }
        if (mine)
            tasks += threads;
    }
    return tasks;
}

inline bool becomeUnprivileged() {
    if (::geteuid() != 0)
        return true;
    // A user id of the child's own, so that no other process counts against its limit.
    const uid_t uid = uid_t(3000000 + ::getpid() % 100000);
    return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
           ::setresuid(uid, uid, uid) == 0;
}
} // namespace threadlimit

inline int runWithThreadLimit(int spareThreads, const std::function<int()> &body) {
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (!threadlimit::becomeUnprivileged())
            ::_exit(255);
        const rlim_t limit = rlim_t(threadlimit::tasksOfUser(::getuid()) + spareThreads);
        const rlimit nproc{limit, limit};
        if (::setrlimit(RLIMIT_NPROC, &nproc) != 0)
            ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}
