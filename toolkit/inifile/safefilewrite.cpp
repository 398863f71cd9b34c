#include "safefilewrite.h"

#include "exceptions.h"
#include "fileattributes.h"
#include "filenameencoding.h"
#include "siblingtempfile.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int MaxLinkDepth = 40;

// The file that the path finally names, following every symbolic link, also a dangling one.
// False when the links loop.
bool finalTarget(QByteArray path, QByteArray &target) {
    for (int depth = 0; depth <= MaxLinkDepth; ++depth) {
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = path;
            return true;
        }
        QByteArray link(qsizetype(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(path.constData(), link.data(), size_t(link.size()));
        if (length < 0 || length >= link.size()) {
            target = path;
            return true;
        }
        link.resize(length);
        path = link.startsWith('/') || !path.contains('/') ? link : folderOf(path) + link;
    }
    return false;
}

// 0, or the errno of the first failing write.
int writeAll(int fd, const QByteArray &bytes) {
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    off_t offset = 0;
    while (left > 0) {
        const ssize_t written = ::pwrite(fd, data, size_t(left), offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written == 0 ? EIO : errno;
        data += written;
        left -= written;
        offset += written;
    }
    return 0;
}

// Sets the file's size. True when the file has that size afterwards: a file system that refuses
// to set the size a file already has (vfat through FUSE fails with EPERM) has done what was
// asked.
bool resizeTo(int fd, off_t size) {
    if (::ftruncate(fd, size) == 0)
        return true;
    const int error = errno;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size == size)
        return true;
    errno = error;
    return false;
}

void syncFolder(const QByteArray &fileName) {
    const int fd = ::open(folderOf(fileName).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// 0 once the bytes have replaced the file (or made it, when existing is null); else the errno
// of the step that failed, with the file untouched.
int replaceAtomically(const QByteArray &target, const QByteArray &bytes,
                      const struct stat *existing, TempFileKind kind) {
    // A new file gets the usual 0666 less the umask, applied by the system at creation.
    SiblingTemp temp = createSiblingTemp(target, existing ? 0600 : 0666, kind);
    if (temp.fd < 0)
        return errno;
    int error = 0;
    if (existing && !takeOverAttributes(temp.fd, target, *existing))
        error = errno != 0 ? errno : EPERM;
    if (error == 0)
        error = writeAll(temp.fd, bytes);
    if (error == 0 && ::fsync(temp.fd) != 0)
        error = errno;
    const bool wasUnnamed = temp.name.isEmpty();
    bool unnamable = false;
    if (error == 0 && !nameSiblingTemp(target, temp)) {
        error = errno;
        unnamable = true;
    }
    if (error == 0 && ::rename(temp.name.constData(), target.constData()) != 0)
        error = errno;
    // Unmarked once it is the file itself, so that no moment leaves an unmarked leftover with
    // the whole content.
    if (error == 0)
        unmarkSiblingTemp(temp.fd);
    if (error != 0 && !temp.name.isEmpty())
        ::unlink(temp.name.constData());
    // Closed only now: the lock on the temporary file marks the save as running.
    ::close(temp.fd);
    // Where an unnamed file cannot be linked (no /proc), a named one takes its place.
    if (unnamable && wasUnnamed)
        return replaceAtomically(target, bytes, existing, TempFileKind::Named);
    if (error == 0)
        syncFolder(target);
    return error;
}

// 0 once the existing file holds the bytes; else the errno of the step that failed. Room for a
// longer content is taken before anything is overwritten, so that a full disk or a size limit
// leaves the old content.
int writeInPlace(const QByteArray &target, const QByteArray &bytes) {
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        error = errno;
    if (error == 0 && bytes.size() > before.st_size &&
        ::fallocate(fd, 0, 0, off_t(bytes.size())) != 0 && errno != EOPNOTSUPP) {
        error = errno;
        // A partly made reservation may have lengthened the file; where that cannot be undone,
        // the next save cuts it.
        resizeTo(fd, before.st_size);
    }
    if (error == 0)
        error = writeAll(fd, bytes);
    if (error == 0 && !resizeTo(fd, off_t(bytes.size())))
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

} // namespace

void throwCreateError(const QString &path, int error) {
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QFileInfo(path).absoluteFilePath(),
                                 QString::fromStdString(std::generic_category().message(error))));
}

void writeFileSafely(const QString &path, const QByteArray &bytes, TempFileKind temp) {
    QByteArray target;
    if (!finalTarget(encodeFileName(path), target))
        throwCreateError(path, ELOOP);

    struct stat existing {};
    const bool exists = ::stat(target.constData(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        throwCreateError(path, EISDIR);
    // A file that the user may not write stays as it is, although the folder would allow
    // replacing it.
    if (exists && ::access(target.constData(), W_OK) != 0)
        throwCreateError(path, errno);

    removeLeftoverTemps(target);
    const bool regular = exists && S_ISREG(existing.st_mode);
    int error = 0;
    // Renaming a new file over one with other hard links would part it from them.
    if (!regular || existing.st_nlink == 1) {
        error = replaceAtomically(target, bytes, exists ? &existing : nullptr, temp);
        if (error == 0)
            return;
    }
    if (regular)
        error = writeInPlace(target, bytes);
    if (error != 0)
        throwCreateError(path, error);
}
