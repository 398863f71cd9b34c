#include "fileattributes.h"

#include "siblingtempfile.h"

#include <QByteArrayList>

#include <cerrno>
#include <optional>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr int MaxAttempts = 4;

// Calls read(buffer, size) as the xattr calls want: first for the size, then for the bytes,
// again when they grew in between. A file system without attributes gives an empty result.
template <typename Read> std::optional<QByteArray> readAttributeBytes(const Read &read) {
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? std::optional<QByteArray>(QByteArray()) : std::nullopt;
        QByteArray bytes(size, '\0');
        const ssize_t got = read(bytes.data(), size_t(bytes.size()));
        if (got >= 0) {
            bytes.resize(got);
            return bytes;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    return std::nullopt;
}

// The attributes listed, less a temporary file's mark, which is never taken over nor dropped.
std::optional<QByteArrayList> namesIn(const std::optional<QByteArray> &list) {
    if (!list)
        return std::nullopt;
    QByteArrayList names;
    for (const QByteArray &name : list->split('\0'))
        if (!name.isEmpty() && !isSiblingTempMark(name.constData()))
            names.append(name);
    return names;
}

// Whether the file's permission bits are mode.
bool hasMode(int fd, mode_t mode) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && (info.st_mode & 07777) == mode;
}

} // namespace

bool takeOverAttributes(int fd, const QByteArray &path, const struct stat &existing) {
    struct stat created {};
    if (::fstat(fd, &created) != 0)
        return false;
    if ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return false;

    const char *name = path.constData();
    const auto wanted = namesIn(readAttributeBytes(
        [&](char *buffer, size_t size) { return ::listxattr(name, buffer, size); }));
    if (!wanted)
        return false;
    for (const QByteArray &key : *wanted) {
        const auto value = readAttributeBytes([&](char *buffer, size_t size) {
            return ::getxattr(name, key.constData(), buffer, size);
        });
        if (!value ||
            ::fsetxattr(fd, key.constData(), value->constData(), size_t(value->size()), 0) != 0)
            return false;
    }
    // A default ACL of the folder gives the new file one that the old file did not have.
    const auto present = namesIn(readAttributeBytes(
        [&](char *buffer, size_t size) { return ::flistxattr(fd, buffer, size); }));
    if (!present)
        return false;
    for (const QByteArray &key : *present)
        if (!wanted->contains(key) && ::fremovexattr(fd, key.constData()) != 0)
            return false;
    // Last: a change of owner clears the set-ID bits, and an ACL set or dropped changes the
    // group bits. A file system that cannot change modes (vfat through FUSE fails with ENOSYS)
    // has done no harm where the new file has the right mode all the same.
    const mode_t mode = existing.st_mode & 07777;
    return ::fchmod(fd, mode) == 0 || hasMode(fd, mode);
}
