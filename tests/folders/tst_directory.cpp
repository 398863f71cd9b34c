/*
 * Checks which entries TDirectory::GetFiles returns, in which order, and with which message it
 * refuses a folder, then the text helpers ExtractFileName, ExtractFileExt, ToLower and Pos. Rows
 * about refusals go through errorOf, which turns a raised Exception into a comparable string,
 * while listing hands back the paths themselves. One temporary folder, filled in initTestCase,
 * serves the whole class, and tests that need special entries make their own subfolder in it. The
 * working folder, HOME and file modes outlast a single call, so they are put back before a failed
 * comparison can return early.
 */
#include "filepermissionscope.h"
#include "folderfixtures.h"

#include "codecs.h"
#include "directory.h"
#include "exceptions.h"
#include "sysutils.h"

#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>

namespace {
// These are compared as whole strings, so changed wording or punctuation where they are raised
// fails the rows that expect them.
const QString TooLong = QStringLiteral("指定されたパスが長すぎます");
const QString Invalid = QStringLiteral("パスに無効な文字が含まれています");
const QString NotFound = QStringLiteral("指定されたパスが見つかりません");

// The message GetFiles raised, or the empty string when it listed the folder.
QString errorOf(const QString &path) {
    // The list itself is dropped, so a folder that exists but yields no files gives the same empty
    // string as a full one.
    try {
        TDirectory::GetFiles(path, QStringLiteral("*"), TSearchOption::soTopDirectoryOnly);
    } catch (const Exception &e) {
        return e.Message();
    }
    return QString();
}

QStringList listing(const QString &path) {
    return TDirectory::GetFiles(path, QStringLiteral("*"), TSearchOption::soTopDirectoryOnly);
}

// Binding creates the file system entry, and closing the descriptor leaves it behind for the
// listing to find. A path too long for sun_path gives false before a descriptor is opened.
bool makeSocket(const QString &path) {
    const QByteArray bytes = QFile::encodeName(path);
    sockaddr_un address{};
    // The ">=" keeps one byte for the terminating zero that the zero-initialised address already
    // holds: with a sun_path of 108 bytes, 107 fit and 108 are refused.
    if (size_t(bytes.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}
} // namespace

class tst_Directory : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path(const QString &name) const { return dir_.filePath(name); }

    // errorOf run with the fixture folder as the working folder and home as "HOME".
    QString errorFromFixtureFolder(const QString &folder, const QByteArray &home) const {
        // HOME and the working folder belong to the whole process. errorOf turns a raised
        // Exception into a return value, so the restoring lines below are reached in that case
        // too.
        const QByteArray savedHome = qgetenv("HOME");
        const QString savedCurrent = QDir::currentPath();
        qputenv("HOME", home);
        // If the folder cannot be entered, the returned text equals none of the expected messages
        // and the row fails instead of testing the wrong folder.
        const QString raised = QDir::setCurrent(dir_.path())
                                   ? errorOf(folder)
                                   : QStringLiteral("cannot enter the fixture folder");
        QDir::setCurrent(savedCurrent);
        qputenv("HOME", savedHome);
        return raised;
    }

private slots:
    // The folder with the control character really exists, so its "invalid" row cannot be
    // explained by a missing folder. sub/x is there so that "sub/x/.." also resolves on disk.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("sub/x")));
        QVERIFY(writeBytes(path(QStringLiteral("sub/in-sub.png")), "x"));
        QVERIFY(writeBytes(path(QStringLiteral("plain-file")), "x"));
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("ctrl\x01name")));
    }

    void listsEveryEntryButFoldersInTheFileSystemsOrder() {
        const QString folder = path(QStringLiteral("mix"));
        QVERIFY(QDir().mkpath(folder));
        const QString f = folder + u'/';
        // Created out of order, so that neither creation nor sorted order is readdir's.
        const QStringList files = {"b.png", "README",   ".hidden", "z y.jpg", "写真.PNG",
                                   "a.",    "m.tar.gz", ".png",    "c.bmp",   "0"};
        for (const QString &name : files)
            QVERIFY(writeBytes(f + name, "x"));
        // What counts is what a name leads to: album.png is a folder and dir.png a link to it, so
        // both are left out. The link to a file, the dangling link, the FIFO and the socket are no
        // folders and stay in.
        QVERIFY(QDir().mkdir(f + QStringLiteral("album.png")));
        QVERIFY(QFile::link(f + QStringLiteral("album.png"), f + QStringLiteral("dir.png")));
        QVERIFY(QFile::link(f + QStringLiteral("b.png"), f + QStringLiteral("cover.png")));
        QVERIFY(QFile::link(f + QStringLiteral("gone.png"), f + QStringLiteral("old.png")));
        QVERIFY(makeFifo(f + QStringLiteral("pipe.png")));
        QVERIFY(makeSocket(f + QStringLiteral("sock.png")));
        const QByteArray badName("bad\xff\xfe.png");
        QVERIFY(writeRawNamedFile(folder, badName));
        // The guard also runs when a later check fails and returns from the test early.
        const auto removeBadName = qScopeGuard([&] { removeRawNamedFile(folder, badName); });
        const QSet<QByteArray> leftOut = {"album.png", "dir.png", badName};

        QStringList expected;
        QStringList sorted;
        for (const QByteArray &name : readdirNames(folder))
            if (!leftOut.contains(name))
                expected.append(f + QString::fromUtf8(name));
        sorted = expected;
        sorted.sort();
        // If readdir happened to deliver sorted names, a listing that sorts would pass unnoticed.
        QVERIFY2(expected != sorted, "the fixture needs an unsorted directory order");
        // Ten plain files plus cover.png, old.png, pipe.png and sock.png make 14. The count
        // catches an entry missing from readdir's own result, which comparing the two lists would
        // not show.
        QCOMPARE(expected.size(), files.size() + 4);

        QCOMPARE(listing(folder), expected);
        // A trailing "/" in the folder text is not doubled.
        QCOMPARE(listing(f), expected);
    }

    void aRelativeFolderTextIsListedUnchanged() {
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_.path()));
        const QStringList relative = listing(QStringLiteral("sub"));
        const QStringList dotted = listing(QStringLiteral("./sub/x/../"));
        // The working folder is restored before the comparisons, because a failing QCOMPARE
        // returns at once.
        QVERIFY(QDir::setCurrent(before));
        QCOMPARE(relative, QStringList({"sub/in-sub.png"}));
        // The "x/.." is resolved to find the folder but kept in the returned path, so results
        // start with the caller's own text.
        QCOMPARE(dotted, QStringList({"./sub/x/../in-sub.png"}));
    }

    void errorsAreCheckedInOrder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        // One slash and 1023 letters make 1024 bytes, the shortest length refused; the next row,
        // one byte shorter, gets as far as the existence check.
        QTest::newRow("a 1024-byte absolute path is too long")
            << u'/' + QString(1023, u'a') << TooLong;
        QTest::newRow("1023 bytes pass the length check") << u'/' + QString(1022, u'a') << NotFound;
        QTest::newRow("a trailing / is counted: 1023 bytes and a / are too long")
            << u'/' + QString(1022, u'a') + u'/' << TooLong;
        // With a working folder of D bytes the full form is D + 1 + (1022 - D) + 1 = 1024 bytes;
        // without the last slash it would be 1023 and pass.
        QTest::newRow("a trailing / is counted on a relative text too")
            << QString(1022 - dir_.path().toUtf8().size(), u'r') + u'/' << TooLong;
        // Each of these characters takes three bytes in UTF-8: 1 + 341 * 3 = 1024, though the text
        // has only 342 characters.
        QTest::newRow("the length counts UTF-8 bytes, not characters")
            << u'/' + QString(341, u'あ') << TooLong;
        QTest::newRow("a relative text is measured from the working folder")
            << QString(1023 - dir_.path().toUtf8().size(), u'r') << TooLong;
        QTest::newRow("a leading ~ is measured as the home folder")
            << QStringLiteral("~/abcd") << TooLong;
        // The raw text is over 1500 bytes long, yet it shrinks to the path of "sub", so no error
        // is raised.
        QTest::newRow(".. components are resolved before measuring")
            << path(QStringLiteral("sub")) + QStringLiteral("/x/..").repeated(300) << QString();
        // This text breaks both rules, at 1024 bytes and with a tab, and the length message wins.
        QTest::newRow("length is checked before characters")
            << u'/' + QString(1022, u'a') + u'\t' << TooLong;
        QTest::newRow("an empty text is invalid") << QString() << Invalid;
        QTest::newRow("a tab is invalid") << path(QStringLiteral("a\tb")) << Invalid;
        QTest::newRow("characters are checked before existence")
            << path(QStringLiteral("ctrl\x01name")) << Invalid;
        QTest::newRow("a character of code 32 is fine")
            << path(QStringLiteral("no such")) << NotFound;
        QTest::newRow("a removed folder is not found")
            << path(QStringLiteral("missing")) << NotFound;
        QTest::newRow("a file is not a folder") << path(QStringLiteral("plain-file")) << NotFound;
        QTest::newRow("a file with a trailing slash neither")
            << path(QStringLiteral("plain-file/")) << NotFound;
    }
    void errorsAreCheckedInOrder() {
        QFETCH(QString, folder);
        QFETCH(QString, message);
        // HOME is 1 + 1019 = 1020 bytes here, so "~/abcd" measures 1025 bytes; taken literally it
        // would be only six characters.
        QCOMPARE(errorFromFixtureFolder(folder, QByteArray("/") + QByteArray(1019, 'h')), message);
    }

    void existenceIsCheckedOnTheAbsoluteForm_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        QTest::newRow("a leading ~ is the home folder") << QStringLiteral("~/sub/") << QString();
        QTest::newRow("~ alone is the home folder") << QStringLiteral("~") << QString();
        // The kernel would fail on "missing" before reaching "..", so this passes only if ".." is
        // removed from the text first.
        QTest::newRow(".. after a missing folder is resolved by its text")
            << path(QStringLiteral("missing/../sub/")) << QString();
        QTest::newRow("a relative text with . and ..")
            << QStringLiteral("./missing/../sub/x/../") << QString();
        QTest::newRow("a missing folder under ~ is not found")
            << QStringLiteral("~/missing/") << NotFound;
        QTest::newRow(".. that leads to a file is not a folder")
            << path(QStringLiteral("missing/../plain-file/")) << NotFound;
    }
    void existenceIsCheckedOnTheAbsoluteForm() {
        QFETCH(QString, folder);
        QFETCH(QString, message);
        // HOME is the fixture folder itself, so "~/sub/" leads to the "sub" made in initTestCase.
        QCOMPARE(errorFromFixtureFolder(folder, QFile::encodeName(dir_.path())), message);
    }

    void anUnreadableFolderGivesNothingAndNoError() {
        const FilePermissionScope permissions;
        QVERIFY(permissions.ok());
        const QString folder = path(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeBytes(folder + QStringLiteral("/a.png"), "x"));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0) == 0);
        // Both start values differ from what is expected, so the test cannot pass unless the
        // listing returned normally. The mode is set back before the comparisons, since
        // QTemporaryDir could not empty a folder it may not read.
        QString raised = QStringLiteral("none");
        QStringList found = {QStringLiteral("unset")};
        try {
            found = listing(folder);
            raised.clear();
        } catch (const Exception &e) {
            raised = e.Message();
        }
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QCOMPARE(raised, QString());
        QCOMPARE(found, QStringList());
    }

    void fileNameAndExtension_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("an upper-case extension keeps its case") << "/a/Photo.JPG"
                                                                << "Photo.JPG"
                                                                << ".JPG";
        QTest::newRow("only the last dot counts") << "archive.tar.gz"
                                                  << "archive.tar.gz"
                                                  << ".gz";
        QTest::newRow("no dot, no extension") << "README"
                                              << "README"
                                              << "";
        QTest::newRow("a dot as the first character is no extension") << ".png"
                                                                      << ".png"
                                                                      << "";
        QTest::newRow("a leading dot and another") << ".thumb.png"
                                                   << ".thumb.png"
                                                   << ".png";
        QTest::newRow("a trailing dot is the extension") << "dot."
                                                         << "dot."
                                                         << ".";
        QTest::newRow("a dot in the folder part is none") << "/d.x/plain"
                                                          << "plain"
                                                          << "";
        // Compare the bare ".png" above: ExtractFileExt skips a dot only at the very start of the
        // text, and here that place is taken by a slash. Taking the name first therefore changes
        // the result.
        QTest::newRow("on a path the name's first dot is not the text's") << "/d/.png"
                                                                          << ".png"
                                                                          << ".png";
        QTest::newRow("a folder text has no name") << "/d/"
                                                   << ""
                                                   << "";
        QTest::newRow("the empty text") << ""
                                        << ""
                                        << "";
    }
    void fileNameAndExtension() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QCOMPARE(ExtractFileName(path), name);
        QCOMPARE(ExtractFileExt(path), extension);
        // The refill takes the extension of the name alone.
        if (!path.contains(u'/'))
            QCOMPARE(ExtractFileExt(ExtractFileName(path)), extension);
    }

    void imageTestFoldsAsciiOnlyAndMatchesAnyPart() {
        const QString types = ToLower(TBitmapCodecManager::GetFileTypes());
        QCOMPARE(types, QStringLiteral("*.bmp;*.icns;*.jpg;*.jp2;*.jpeg;*.png;*.gif;*.tif;*.tga"));
        QCOMPARE(ToLower(QStringLiteral("PHOTO.Jpg ÄÖ İ Σ")), QStringLiteral("photo.jpg ÄÖ İ Σ"));
        // Pos counts from 1 and gives the first match, so 0 is free to mean "not found"; an empty
        // search text also gives 0.
        QCOMPARE(Pos(QStringLiteral("b"), QStringLiteral("abcb")), 2);
        QCOMPARE(Pos(QString(), types), 0);
        QCOMPARE(Pos(QStringLiteral(".PNG"), types), 0);
        // An extension passes if it occurs anywhere in the type list: ".jp" is found inside ".jpg"
        // at position 15 and "." at 2. ".tiff" is not, because ".tif" is followed by ";".
        QVERIFY(Pos(QStringLiteral(".jp"), types) > 0);
        QVERIFY(Pos(QStringLiteral("."), types) > 0);
        QVERIFY(Pos(QStringLiteral(".tif"), types) > 0);
        QCOMPARE(Pos(QStringLiteral(".tiff"), types), 0);
    }
};

QTEST_GUILESS_MAIN(tst_Directory)
#include "tst_directory.moc"
