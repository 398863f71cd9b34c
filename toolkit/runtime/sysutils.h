#pragma once

#include "filenameencoding.h"

#include <QString>

// The run time's string and file helpers. Paths use "/" only, as the file system does.

// The path by which the program was started (index 0), unchanged and unresolved; the other
// indexes are the command-line arguments. They are decoded as file names (filenameencoding.h):
// encodeFileName gives back their bytes, so paths built from them name the right files.
QString ParamStr(int index);
void setProgramArguments(int argc, char **argv);

// Everything up to and including the last "/", or the empty string.
QString ExtractFilePath(const QString &path);
// The text after the last "/" (the whole text when it holds none).
QString ExtractFileName(const QString &path);
// The text from the last "." to the end, dot included, when that dot comes after the last "/"
// and is not the first character of the text; otherwise the empty string.
QString ExtractFileExt(const QString &path);
// The extension (by the rule of ExtractFileExt, judged on "." and "/") replaced by ext, or ext
// appended when there is none.
QString ChangeFileExt(const QString &path, const QString &ext);

// True when the path names an existing entry that is not a folder, symbolic links followed.
bool FileExists(const QString &path);

// Lower-cases the ASCII letters A to Z only.
QString ToLower(const QString &text);
// Equal length and equal characters, ASCII letters folded.
bool sameTextAscii(const QString &a, const QString &b);
// 1-based position of the first occurrence of sub in text; 0 when absent or when sub is empty.
int Pos(const QString &sub, const QString &text);

struct TPath {
    // The value of HOME, unchanged, or the empty string when it is not set.
    static QString GetHomePath();
};
