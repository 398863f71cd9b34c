#include "siblingtempfile.h"

#include <QRandomGenerator>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int MaxNameAttempts = 100;
constexpr qsizetype MaxTagLength = 13; // 2^64 in base 36

QByteArray folderOf(const QByteArray &path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.first(slash);
}

QByteArray nameOf(const QByteArray &path) {
    return path.sliced(path.lastIndexOf('/') + 1);
}

QByteArray tempNamePrefix(const QByteArray &target) {
    return '.' + nameOf(target) + '.';
}

bool isTag(QByteArrayView tag) {
    if (tag.isEmpty() || tag.size() > MaxTagLength)
        return false;
    for (const char c : tag)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

bool isTempNameOf(const QByteArray &target, QByteArrayView name) {
    const QByteArray prefix = tempNamePrefix(target);
    const QByteArrayView suffix(".tmp");
    return name.size() > prefix.size() + suffix.size() && name.startsWith(prefix) &&
           name.endsWith(suffix) &&
           isTag(name.sliced(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

} // namespace

int createSiblingTemp(const QByteArray &target, mode_t mode, QByteArray &tempName) {
    const QByteArray prefix = folderOf(target) + '/' + tempNamePrefix(target);
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const quint64 tag = QRandomGenerator::global()->generate64();
        tempName = prefix + QByteArray::number(tag, 36) + ".tmp";
        const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void removeLeftoverTemps(const QByteArray &target) {
    const QByteArray folder = folderOf(target);
    DIR *dir = ::opendir(folder.constData());
    if (dir == nullptr)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (!isTempNameOf(target, name))
            continue;
        const QByteArray path = folder + '/' + name.toByteArray();
        struct stat before {};
        if (::lstat(path.constData(), &before) != 0 || !S_ISREG(before.st_mode) ||
            before.st_uid != ::geteuid())
            continue;
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        // A lock held means a save that is still running.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            opened.st_ino == before.st_ino && opened.st_dev == before.st_dev)
            ::unlink(path.constData());
        ::close(fd);
    }
    ::closedir(dir);
}
