#pragma once

#include <QStringList>

enum class TSearchOption { soTopDirectoryOnly, soAllDirectories };

struct TDirectory {
    // The entries of a folder that are not folders (links to folders left out, everything else
    // in), as the folder text and the name joined by one "/", in the file system's own order.
    // Raises EPathTooLongException, EArgumentException or EDirectoryNotFoundException when the
    // folder text is too long, malformed or names no folder. Only "*" and the top folder are
    // supported, which is all the program asks for.
    static QStringList GetFiles(const QString &path, const QString &searchPattern,
                                TSearchOption searchOption);
};
