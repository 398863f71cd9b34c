/*
 * Lists the entries of one folder that are not folders themselves. The folder text is checked
 * first, and a bad one raises an exception; after that, a folder that cannot be opened gives an
 * empty list instead. The checks work on an absolute, cleaned form of the path, while opening the
 * folder and building the results use the caller's text.
 */
#include "directory.h"

#include "exceptions.h"
#include "sysutils.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qsizetype MaxPathBytes = 1024;

// The absolute form used for the checks: relative to the working folder, "~" expanded,
// "." and ".." resolved lexically, a trailing "/" kept (it counts towards the length). The
// listing itself uses the text unchanged.
QString absoluteForm(const QString &path) {
    QString p = path;
    if (p.startsWith(u'~'))
        p = TPath::GetHomePath() + p.mid(1);
    if (!p.startsWith(u'/'))
        p = QDir::currentPath() + u'/' + p;
    QString cleaned = QDir::cleanPath(p);
    // cleanPath drops the trailing slash, so "/a/../b/" becomes "/b" and gets it back here; the
    // root "/" already has it.
    if (p.endsWith(u'/') && !cleaned.endsWith(u'/'))
        cleaned += u'/';
    return cleaned;
}

bool hasInvalidCharacter(const QString &path) {
    for (QChar c : path)
        if (c.unicode() < 32)
            return true;
    return false;
}

void checkFolderText(const QString &path) {
    const QString absolute = absoluteForm(path);
    // The length is tested before the characters, so a text failing both raises the path-too-long
    // error. 1023 bytes pass, 1024 do not.
    if (absolute.toUtf8().size() >= MaxPathBytes)
        throw EPathTooLongException(QStringLiteral("指定されたパスが長すぎます"));
    if (path.isEmpty() || hasInvalidCharacter(path))
        throw EArgumentException(QStringLiteral("パスに無効な文字が含まれています"));
    struct stat st;
    if (::stat(encodeFileName(absolute).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw EDirectoryNotFoundException(QStringLiteral("指定されたパスが見つかりません"));
}

bool isFolderEntry(int dirFd, const dirent *entry) {
    switch (entry->d_type) {
    case DT_DIR:
        return true;
    case DT_LNK:
    case DT_UNKNOWN: {
        struct stat st;
        // Flags of 0 make fstatat follow a link, so a link to a folder counts as one. A dangling
        // link fails here and is therefore listed as a file.
        return ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    default:
        return false;
    }
}

// closedir also closes the descriptor that fdopendir took over, so GetFiles closes it by hand only
// when fdopendir failed.
struct DirCloser {
    DIR *dir;
    ~DirCloser() {
        if (dir)
            ::closedir(dir);
    }
};
} // namespace

QStringList TDirectory::GetFiles(const QString &path, const QString &searchPattern,
                                 TSearchOption searchOption) {
    Q_ASSERT(searchPattern == QLatin1String("*"));
    Q_ASSERT(searchOption == TSearchOption::soTopDirectoryOnly);
    Q_UNUSED(searchPattern);
    Q_UNUSED(searchOption);
    checkFolderText(path);

    QStringList result;
    const int fd =
        ::open(encodeFileName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return result; // exists but cannot be read
    DirCloser closer{::fdopendir(fd)};
    if (!closer.dir) {
        ::close(fd);
        return result;
    }
    const QString prefix = path.endsWith(u'/') ? path : path + u'/';
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    while (const dirent *entry = ::readdir(closer.dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (isFolderEntry(fd, entry))
            continue;
        // The conversion to QString is what runs the decoder, so it has to come before hasError is
        // asked.
        const QString decoded = decoder.decode(QByteArrayView(name));
        if (decoder.hasError()) {
            // Without the reset the error would stick, and the valid names after this one would be
            // skipped too.
            decoder.resetState();
            continue; // not a name in the file system's encoding
        }
        result.append(prefix + decoded);
    }
    return result;
}
