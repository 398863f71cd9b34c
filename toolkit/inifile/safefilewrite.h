#pragma once

#include "siblingtempfile.h"

#include <QByteArray>
#include <QString>

// Writes bytes as the whole content of the file at path. A symbolic link is followed to its
// final target, which is written while the link stays.
//
// Where the file stays what it was, it is replaced atomically: the bytes go to a temporary file
// beside it (siblingtempfile.h; unnamed until the rename unless temp says Named), are flushed to
// disk and renamed over it, so that it holds either its earlier or its whole new content. Where
// that would change the file (other hard links, an owner or extended attributes such as ACLs
// that the new file cannot take) or cannot be done (a folder the user may not write, no room
// for a second copy), the file is written in place: room for the new content is reserved
// first, then it is overwritten, cut to length and flushed. There is no limit on the size.
//
// Throws EFCreateError naming the absolute path and the system's reason only when no write
// succeeds; the file then keeps its earlier content unless the device failed midway.
void writeFileSafely(const QString &path, const QByteArray &bytes,
                     TempFileKind temp = TempFileKind::Unnamed);

[[noreturn]] void throwCreateError(const QString &path, int error);
