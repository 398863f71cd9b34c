#include "fileattributes.h"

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

std::optional<QByteArrayList> namesIn(const std::optional<QByteArray> &list) {
    if (!list)
        return std::nullopt;
    QByteArrayList names = list->split('\0');
    names.removeAll(QByteArray());
    return names;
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
    // group bits.
    return ::fchmod(fd, existing.st_mode & 07777) == 0;
}
