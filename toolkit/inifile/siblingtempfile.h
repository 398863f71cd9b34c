#pragma once

#include <QByteArray>

#include <sys/types.h>

// The temporary files that a save makes beside the file it replaces, named after it: for
// "/dir/name" they are "/dir/.name.TAG.tmp", TAG being a random 64-bit number in base 36 (0-9,
// a-z), zero-padded to 13 characters. The writer marks each with an extended attribute that
// names the file's own inode, so that a file of that form is known as the program's own only
// when it carries the mark (never a user's file of the same name, nor a copy), and holds a lock
// on it while it lives, so that a save killed midway is told from one still running. Where the
// file system has no extended attributes, nothing is marked and leftovers stay; so does the
// empty file of a save killed between making its named file and marking it.

enum class TempFileKind {
    // An unnamed file (O_TMPFILE) where the file system has them, which gets its name only for
    // the rename, so that a save killed before leaves nothing; a named one elsewhere.
    Unnamed,
    // Always a named file, made with O_EXCL.
    Named,
};

struct SiblingTemp {
    int fd = -1;
    QByteArray name; // empty while the file has no name
};

// The folder of a path, up to and including its last "/"; "./" for a bare name.
QByteArray folderOf(const QByteArray &path);

// Creates and locks a new temporary file for target (the given mode less the umask). fd is -1,
// with errno set, when none can be made.
SiblingTemp createSiblingTemp(const QByteArray &target, mode_t mode, TempFileKind kind);

// Gives an unnamed temporary file a name of the form above; a named one keeps its own. False,
// with errno set, when the file cannot be given one.
bool nameSiblingTemp(const QByteArray &target, SiblingTemp &temp);

// Takes the mark off the temporary file once it has taken the target's place.
void unmarkSiblingTemp(int fd);

// Whether an extended attribute of this name is the mark, which no file but a temporary one
// may carry or take over.
bool isSiblingTempMark(const char *attributeName);

// Removes the leftovers of saves that were killed: files of this form for target that carry
// their mark, are regular files of this user with one link and that no running save holds.
// Nothing else is touched; failures are ignored.
void removeLeftoverTemps(const QByteArray &target);
