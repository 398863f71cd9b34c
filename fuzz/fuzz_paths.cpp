/*
 * Checks the path and text functions against properties that must hold for any input, rather than
 * against expected results. Each input is split into two texts: the first serves as path, subject
 * and folder name, the second as extension and search text. The name and text checks work on
 * strings alone, while the listing check reads a temporary folder that is filled once and kept for
 * the whole run. A property that fails traps, which libFuzzer records as a crash together with its
 * input.
 */
#include "directory.h"
#include "exceptions.h"
#include "sysutils.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// A folder with one of each kind of entry, so that listings have something to walk.
const QTemporaryDir &sandbox() {
    static QTemporaryDir dir;
    // The initialiser of a static runs once, so later inputs find the folder already filled.
    static const bool filled = [] {
        if (!dir.isValid())
            return false;
        QDir(dir.path()).mkpath(QStringLiteral("sub/deeper"));
        QFile file(dir.filePath(QStringLiteral("sub/a.png")));
        if (file.open(QIODevice::WriteOnly))
            file.write("x");
        // One link leads to a folder and the other to nothing, so a listing of sub meets both
        // kinds.
        QFile::link(dir.filePath(QStringLiteral("sub/deeper")),
                    dir.filePath(QStringLiteral("sub/link")));
        QFile::link(dir.filePath(QStringLiteral("sub/missing")),
                    dir.filePath(QStringLiteral("sub/dangling.jpg")));
        return true;
    }();
    Q_UNUSED(filled);
    return dir;
}

void checkNameParts(const QString &path, const QString &ext) {
    const QString folder = ExtractFilePath(path);
    const QString name = ExtractFileName(path);
    // The two parts must join without loss: "/a/b.png" splits into "/a/" and "b.png", the slash
    // staying with the folder.
    check(folder + name == path);
    check(!name.contains(u'/'));
    check(folder.isEmpty() || folder.endsWith(u'/'));

    const QString current = ExtractFileExt(path);
    check(name.endsWith(current));
    // The extension has its dot at the front and no other: "x.tar.gz" may give ".gz" but not
    // ".tar.gz".
    check(current.isEmpty() || (current.startsWith(u'.') && current.lastIndexOf(u'.') == 0));
    check(ChangeFileExt(path, current) == path);

    const QString changed = ChangeFileExt(path, ext);
    check(changed.endsWith(ext));
    // Only the extension may differ: "/a/b.png" with ".jpg" keeps "/a/b" in front of it.
    check(changed.left(changed.size() - ext.size()) == path.left(path.size() - current.size()));
}

void checkText(const QString &a, const QString &b) {
    const QString lower = ToLower(a);
    check(lower.size() == a.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        const char16_t c = a.at(i).unicode();
        const char16_t l = lower.at(i).unicode();
        check(l < u'A' || l > u'Z');
        // Only A to Z change, by 32 ('A' is 65, 'a' is 97); a letter such as 'É' must stay as it
        // is.
        check((c >= u'A' && c <= u'Z') ? l == c + 32 : l == c);
    }
    check(ToLower(lower) == lower);
    check(sameTextAscii(a, a) && sameTextAscii(a, lower));
    check(sameTextAscii(a, b) == sameTextAscii(b, a));
    check(sameTextAscii(a, b) == (ToLower(a) == ToLower(b)));

    // Positions count from 1, and 0 means not found, which is also the answer for an empty search
    // text.
    const int at = Pos(b, a);
    if (b.isEmpty()) {
        check(at == 0);
    } else if (at == 0) {
        check(!a.contains(b));
    } else {
        check(at >= 1 && a.mid(at - 1, b.size()) == b);
        // The match must be the first. This prefix stops one character short of the match's end:
        // for "ba" in "xaba", found at 3, it is "xab", which must not contain "ba".
        check(!a.left(at - 1 + b.size() - 1).contains(b));
    }
    if (!a.isEmpty())
        check(Pos(a, a) == 1);
}

void checkListing(const QString &text) {
    const QTemporaryDir &dir = sandbox();
    if (!dir.isValid())
        return;
    const QString folder = dir.path() + u'/' + text;
    // Exceptions of any other type are not caught here, so they end the run as a finding.
    try {
        const QStringList files =
            TDirectory::GetFiles(folder, QStringLiteral("*"), TSearchOption::soTopDirectoryOnly);
        const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
        // Every entry must lie under the folder asked for and have a name after the slash.
        for (const QString &file : files)
            check(file.startsWith(prefix) && file.size() > prefix.size());
    } catch (const Exception &) {
        // Every refusal the listing may raise is one of the toolkit's own.
    }
}

} // namespace

// The input is UTF-16 text: a path, then (after the first U+0000) a second text used as the
// new extension, the search text and the other side of the comparison.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An odd last byte is dropped by the division.
    const QString input =
        QString::fromUtf16(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2));
    const qsizetype split = input.indexOf(QChar(u'\0'));
    const QString path = split < 0 ? input : input.left(split);
    // Without a separator the second text is empty; any further U+0000 stays inside it.
    const QString other = split < 0 ? QString() : input.mid(split + 1);

    checkNameParts(path, other);
    checkText(path, other);
    // The search is not symmetric, so the swapped call tests other cases of Pos.
    checkText(other, path);
    checkListing(path);
    return 0;
}
