#pragma once

#include <QByteArray>

#include <sys/types.h>

// The temporary files that a save makes beside the file it replaces, named after it: for
// "/dir/name" they are "/dir/.name.TAG.tmp", TAG being 1 to 13 of 0-9 and a-z. The writer holds
// a lock on its file while it lives, so a save killed midway is told from one still running.

// Creates and locks a new such file (O_EXCL, the given mode less the umask). Returns its
// descriptor, or -1 with errno set.
int createSiblingTemp(const QByteArray &target, mode_t mode, QByteArray &tempName);

// Removes this user's unlocked regular files of that pattern for target: leftovers of saves that
// were killed. Nothing else is touched; failures are ignored.
void removeLeftoverTemps(const QByteArray &target);
