#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at path with bytes so that the file holds either its earlier content or the
// whole new content, never a part: the bytes go to a new file in the same folder, are flushed to
// disk, and that file is renamed over the old one. A symbolic link is followed to its final
// target, which is replaced while the link stays; an existing file keeps its permission bits.
// Throws EFCreateError naming the absolute path and the system's reason.
void WriteFileAtomically(const QString &path, const QByteArray &bytes);
