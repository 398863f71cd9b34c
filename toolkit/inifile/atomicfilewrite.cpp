#include "atomicfilewrite.h"

#include "exceptions.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int MaxLinkDepth = 40;
constexpr int MaxNameAttempts = 100;

[[noreturn]] void ThrowCreateError(const QString &path, int error) {
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                            .arg(QFileInfo(path).absoluteFilePath(),
                                 QString::fromStdString(std::generic_category().message(error))));
}

// The file that the path finally names, following every symbolic link, also a dangling one.
// Returns an empty string when the links loop.
QString FinalTarget(const QString &path) {
    QFileInfo info(path);
    for (int depth = 0; info.isSymLink(); ++depth) {
        if (depth == MaxLinkDepth)
            return {};
        info.setFile(info.symLinkTarget());
    }
    return info.filePath();
}

// Opens a new, uniquely named file beside target. Returns the descriptor, or -1 with errno set.
int CreateSibling(const QString &target, mode_t mode, QByteArray &siblingName) {
    const QFileInfo info(target);
    const QString prefix = info.path() + QStringLiteral("/.") + info.fileName() + u'.';
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const quint64 tag = QRandomGenerator::global()->generate64();
        siblingName = QFile::encodeName(prefix + QString::number(tag, 36) + QStringLiteral(".tmp"));
        const int fd =
            ::open(siblingName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, const QByteArray &bytes) {
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

void SyncFolder(const QByteArray &fileName) {
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(fileName)).path());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void WriteFileAtomically(const QString &path, const QByteArray &bytes) {
    const QString target = FinalTarget(path);
    if (target.isEmpty())
        ThrowCreateError(path, ELOOP);
    const QByteArray targetName = QFile::encodeName(target);

    struct stat existing {};
    const bool exists = ::stat(targetName.constData(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        ThrowCreateError(path, EISDIR);
    // A file that the user may not write stays as it is, although the folder would allow
    // replacing it.
    if (exists && ::access(targetName.constData(), W_OK) != 0)
        ThrowCreateError(path, errno);

    // A new file gets the usual 0666 less the umask, applied by the system at creation.
    QByteArray siblingName;
    const int fd = CreateSibling(target, exists ? 0600 : 0666, siblingName);
    if (fd < 0)
        ThrowCreateError(path, errno);

    int error = 0;
    if (exists) {
        // Keeping the owner needs the right to change it (EPERM otherwise); the mode is kept
        // after it, since a change of owner clears the set-ID bits.
        if (::fchown(fd, existing.st_uid, existing.st_gid) != 0 && errno != EPERM)
            error = errno;
        if (error == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0)
            error = errno;
    }
    if (error == 0 && !WriteAll(fd, bytes))
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(siblingName.constData(), targetName.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(siblingName.constData());
        ThrowCreateError(path, error);
    }
    SyncFolder(targetName);
}
