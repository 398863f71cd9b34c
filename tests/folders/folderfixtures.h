#pragma once

#include "filebytes.h"

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The names a folder holds as the kernel's readdir delivers them, "." and ".." left out:
// the order and the raw bytes the listing has to reproduce.
inline QList<QByteArray> readdirNames(const QString &folder) {
    QList<QByteArray> names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

inline bool writePicture(const QString &path, QRgb colour, const char *format = "PNG") {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, format, 100);
}

// A file whose name is raw bytes (possibly not UTF-8) inside folder.
inline bool writeRawNamedFile(const QString &folder, const QByteArray &name) {
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// QDir cannot name such a file to remove it, so QTemporaryDir would leave it behind.
inline void removeRawNamedFile(const QString &folder, const QByteArray &name) {
    ::unlink((QFile::encodeName(folder) + '/' + name).constData());
}

inline bool makeFifo(const QString &path) {
    return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
}
