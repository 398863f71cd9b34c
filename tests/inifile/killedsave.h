#pragma once

#include "safefilewrite.h"

#include <QByteArray>
#include <QString>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A save stopped midway, as a crash or a full disk stops it: a child process saves the bytes
// under a file size limit of 4 KiB and is killed by SIGXFSZ on its way past it. True when the
// child ended that way.
inline bool saveKilledMidway(const QString &path, const QByteArray &bytes, TempFileKind kind) {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_DFL);
        try {
            writeFileSafely(path, bytes, kind);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGXFSZ;
}
