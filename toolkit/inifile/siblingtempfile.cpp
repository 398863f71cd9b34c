/*
 * Makes the temporary file a save writes to, gives it a name when it is ready, and clears away
 * those that killed saves left behind. createSiblingTemp opens the file, locks it and then marks
 * it; the lock lasts as long as the returned descriptor stays open, so the caller keeps that open
 * until the save is done. An unnamed file gets its name later from nameSiblingTemp.
 * removeLeftoverTemps relies on the same name form, lock and mark to decide what it may delete.
 * Failures reach the caller through errno, so clean-up steps must not disturb it.
 */
#include "siblingtempfile.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr int MaxNameAttempts = 100;
// Twelve digits would not do: 36^12 is about 4.7e18, while 2^64 is about 1.8e19.
constexpr qsizetype TagLength = 13; // 2^64 - 1 in base 36

const char MarkName[] = "user.imageviewer.temporary";

// The mark's value: the inode of the file that carries it, which a copy does not share.
QByteArray markFor(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return QByteArray();
    return QByteArray::number(qulonglong(info.st_ino));
}

// Fails quietly where the file system has no extended attributes: the file then stays unmarked.
void mark(int fd) {
    const QByteArray value = markFor(fd);
    if (!value.isEmpty())
        ::fsetxattr(fd, MarkName, value.constData(), size_t(value.size()), 0);
}

bool isMarked(int fd) {
    const QByteArray expected = markFor(fd);
    // An inode number has at most 20 digits. A longer value makes fgetxattr fail with -1, which
    // matches no expected size.
    char value[32];
    const ssize_t length = ::fgetxattr(fd, MarkName, value, sizeof value);
    // Without the test for empty, a failed fstat and an attribute with an empty value would both
    // have length 0 and pass as a match.
    return !expected.isEmpty() && length == expected.size() &&
           std::memcmp(value, expected.constData(), size_t(length)) == 0;
}

QByteArray nameOf(const QByteArray &path) {
    // Without a slash lastIndexOf gives -1, so the whole path is the name.
    return path.sliced(path.lastIndexOf('/') + 1);
}

QByteArray tempNamePrefix(const QByteArray &target) {
    return '.' + nameOf(target) + '.';
}

QByteArray newTempName(const QByteArray &target) {
    const quint64 tag = QRandomGenerator::global()->generate64();
    return folderOf(target) + tempNamePrefix(target) +
           QByteArray::number(tag, 36).rightJustified(TagLength, '0') + ".tmp";
}

// A tag as the program writes them: 13 lower-case base-36 digits of a 64-bit number.
bool isTag(QByteArrayView tag) {
    if (tag.size() != TagLength)
        return false;
    for (const char c : tag)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    // Thirteen digits can exceed 64 bits: "zzzzzzzzzzzzz" is about 1.7e20, so the conversion fails
    // and the name is not taken for one of ours.
    bool fits = false;
    [[maybe_unused]] const qulonglong value = tag.toULongLong(&fits, 36);
    return fits;
}

bool isTempNameOf(const QByteArray &target, QByteArrayView name) {
    const QByteArray prefix = tempNamePrefix(target);
    const QByteArrayView suffix(".tmp");
    // The exact length comes first, as it keeps prefix and suffix from overlapping and the slice
    // in range. For "a.ini" it is 7 + 13 + 4 = 24.
    return name.size() == prefix.size() + TagLength + suffix.size() && name.startsWith(prefix) &&
           name.endsWith(suffix) && isTag(name.sliced(prefix.size(), TagLength));
}

SiblingTemp createNamed(const QByteArray &target, mode_t mode) {
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const QByteArray name = newTempName(target);
        const int fd =
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Another file has this name; a new random tag is tried.
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return {};
        if (::flock(fd, LOCK_EX) != 0) {
            // unlink and close may overwrite errno, which the caller reads as the reason.
            const int error = errno;
            ::unlink(name.constData());
            ::close(fd);
            errno = error;
            return {};
        }
        // Marked only once locked: a clean-up running in another process then never finds a marked
        // file whose save has not yet taken its lock.
        mark(fd);
        return SiblingTemp{fd, name};
    }
    errno = EEXIST;
    return {};
}

// Links the unnamed file to name: through its /proc entry, which any user may, or directly,
// which needs a capability.
bool linkUnnamed(int fd, const QByteArray &name) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    // AT_SYMLINK_FOLLOW makes the link lead to the open file instead of to the /proc entry itself.
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    // The name is taken, so the second way would fail too; errno stays EEXIST, which tells
    // nameSiblingTemp to try another name.
    if (errno == EEXIST)
        return false;
    return ::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0;
}

} // namespace

QByteArray folderOf(const QByteArray &path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArrayLiteral("./") : path.first(slash + 1);
}

SiblingTemp createSiblingTemp(const QByteArray &target, mode_t mode, TempFileKind kind) {
    if (kind == TempFileKind::Unnamed) {
        // O_TMPFILE takes the folder, not a file name, and without O_EXCL the file can still be
        // linked in later.
        const int fd = ::open(folderOf(target).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0) {
            if (::flock(fd, LOCK_EX) == 0) {
                mark(fd);
                return SiblingTemp{fd, QByteArray()};
            }
            const int error = errno;
            ::close(fd);
            errno = error;
            return {};
        }
        // The file system or the kernel has no unnamed files.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return {};
    }
    return createNamed(target, mode);
}

bool nameSiblingTemp(const QByteArray &target, SiblingTemp &temp) {
    if (!temp.name.isEmpty())
        return true;
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const QByteArray name = newTempName(target);
        if (linkUnnamed(temp.fd, name)) {
            temp.name = name;
            return true;
        }
        // Only a name clash is worth another attempt; any other error would meet the next name as
        // well.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

void unmarkSiblingTemp(int fd) {
    ::fremovexattr(fd, MarkName);
}

bool isSiblingTempMark(const char *attributeName) {
    return std::strcmp(attributeName, MarkName) == 0;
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
        const QByteArray path = folder + name.toByteArray();
        struct stat before {};
        if (::lstat(path.constData(), &before) != 0 || !S_ISREG(before.st_mode) ||
            before.st_uid != ::geteuid() || before.st_nlink != 1)
            continue;
        // If the path was swapped after lstat, O_NOFOLLOW refuses a symbolic link and O_NONBLOCK
        // keeps a FIFO from hanging the open.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Filled under the lock and compared with the first look, so that the file judged by its
        // mark is the one lstat accepted.
        struct stat opened {};
        // A lock held means a save that is still running.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            opened.st_ino == before.st_ino && opened.st_dev == before.st_dev &&
            opened.st_nlink == 1 && isMarked(fd))
            ::unlink(path.constData());
        ::close(fd);
    }
    ::closedir(dir);
}
