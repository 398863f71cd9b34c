#pragma once

#include <QByteArray>
#include <QStringList>

struct ProcessResult {
    bool started = false;
    int exitCode = -1;
    qint64 spawnNs = 0; // MonotonicNs() just before the process was started
    double wallMs = 0;  // from spawnNs until it was reaped
    QByteArray output;  // its standard output, when captured
};

enum class ChildOutput {
    Discard, // standard output and error go to /dev/null (reference tools' chatter)
    Capture  // standard output is returned, standard error is inherited
};

// Runs the program argv[0] (looked up in PATH) with the rest as its arguments and waits for it.
ProcessResult RunProcess(const QStringList &argv, ChildOutput output);
