/*
 * Keeps the decoded command line in one shared list and offers small string and path helpers.
 * setProgramArguments must run before ParamStr has anything to return; until then every index
 * gives an empty string. The path functions work on the text alone, and only FileExists asks the
 * file system.
 */
#include "sysutils.h"

#include "asciicase.h"
#include "filenameencoding.h"

#include <QFile>
#include <QStringList>

#include <sys/stat.h>

namespace {
QStringList &programArguments() {
    static QStringList arguments;
    return arguments;
}
} // namespace

void setProgramArguments(int argc, char **argv) {
    QStringList &arguments = programArguments();
    arguments.clear();
    for (int i = 0; i < argc; ++i)
        arguments.append(decodeFileName(argv[i]));
}

QString ParamStr(int index) {
    const QStringList &arguments = programArguments();
    return (index >= 0 && index < arguments.size()) ? arguments.at(index) : QString();
}

QString ExtractFilePath(const QString &path) {
    // Without a "/" the search gives -1, so the length is 0 and the result is empty.
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString ExtractFileName(const QString &path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString ExtractFileExt(const QString &path) {
    const qsizetype dot = path.lastIndexOf(u'.');
    // The first test covers both no dot and a leading one. In "dir/.rc" the dot is not first, so
    // ".rc" counts as an extension.
    if (dot <= 0 || dot < path.lastIndexOf(u'/'))
        return QString();
    return path.mid(dot);
}

QString ChangeFileExt(const QString &path, const QString &ext) {
    const QString current = ExtractFileExt(path);
    return path.left(path.size() - current.size()) + ext;
}

bool FileExists(const QString &path) {
    if (path.isEmpty())
        return false;
    struct stat st;
    // Any failure counts as absent, including a folder that may not be searched.
    if (::stat(encodeFileName(path).constData(), &st) != 0)
        return false;
    return !S_ISDIR(st.st_mode);
}

QString ToLower(const QString &text) {
    return foldAscii(text);
}

bool sameTextAscii(const QString &a, const QString &b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (foldAscii(a.at(i).unicode()) != foldAscii(b.at(i).unicode()))
            return false;
    return true;
}

int Pos(const QString &sub, const QString &text) {
    if (sub.isEmpty())
        return 0;
    return int(text.indexOf(sub, 0, Qt::CaseSensitive) + 1);
}

QString TPath::GetHomePath() {
    return qEnvironmentVariable("HOME");
}
