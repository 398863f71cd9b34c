#pragma once

#include "sysutils.h"

#include <QString>

// The is-image test, for a full path (LoadImageFile) and for a name alone (the file list): its
// extension as ExtractFileExt takes it, lower-cased in ASCII, not empty and found anywhere in
// the image type list. A name whose only dot is its first character has no extension, while
// the same file's full path has one.
inline bool PassesImageTest(const QString &pathOrName, const QString &imageTypeList) {
    return Pos(ToLower(ExtractFileExt(pathOrName)), imageTypeList) > 0;
}
