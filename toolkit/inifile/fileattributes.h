#pragma once

#include <QByteArray>

#include <sys/stat.h>

// Gives the new file open at fd the owner, the permission bits and the extended attributes
// (ACLs among them) of the existing file at path, described by existing, and drops attributes
// that the existing file lacks. False when the new file cannot take them all: it would then not
// be what the existing file was.
bool takeOverAttributes(int fd, const QByteArray &path, const struct stat &existing);
