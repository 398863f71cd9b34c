/*
 * Tests TMemIniFile, the file-saving function beneath it and the coding of file names. Cases plant
 * raw bytes in a temporary folder that init() makes afresh, read or change them through the object
 * and compare what is on disk with literal bytes. Where permissions or room on the disk count, the
 * save runs under a lowered file size limit or in a child without root's rights. The kill cases
 * call writeFileSafely() in children of their own, because there the kind of temporary file can be
 * chosen. The last case starts a copy of this program.
 */
#include "exceptionguard.h"
#include "exceptions.h"
#include "filenameencoding.h"
#include "filepermissionscope.h"
#include "formatsettings.h"
#include "inifile.h"
#include "killedsave.h"
#include "safefilewrite.h"
#include "testseed.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

// One question put to a loaded file. A null value expects the caller's default to come back, an
// empty one expects the key to be found with nothing after its "=".
struct Lookup {
    QString section;
    QString key;
    QString value; // null: the key is not found
};
using Lookups = QList<Lookup>;
// Lets the lists travel through QTest::addColumn() and QFETCH.
Q_DECLARE_METATYPE(Lookups)

struct Write {
    QString section;
    QString key;
    QString value;
};
using Writes = QList<Write>;
Q_DECLARE_METATYPE(Writes)

namespace {

// The UTF-8 byte order mark. Saved files are expected to start with it, whether or not the file
// read had one, unless that file was UTF-16.
const QByteArray Mark("\xEF\xBB\xBF");

// Writes unit by unit, not character by character, so a lone surrogate goes in as it stands.
// U+5199 becomes 99 51 in little-endian order and 51 99 in big-endian order, after the mark FF FE
// or FE FF.
QByteArray Utf16(const QString &text, bool littleEndian) {
    QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
    for (const QChar c : text) {
        const char low = char(c.unicode() & 0xFF);
        const char high = char(c.unicode() >> 8);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}

// A file that cannot be opened gives an empty array, the same as an empty file. writeBack() relies
// on that to compare a file that does not exist yet.
QByteArray ReadBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A short write counts as failure too, so a case does not go on with half a fixture.
[[nodiscard]] bool WriteBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The effective id counts, as that is the one the kernel checks when files are opened.
bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// The identity that saves run under where permissions matter: root may write anywhere, so a root
// run saves as "nobody" in a child process; anyone else saves as themselves.
constexpr uid_t Nobody = 65534;
// The user that files are given to, so that AsSaver() then saves as their owner in either kind of
// run.
uid_t SaverId() {
    return RunningAsRoot() ? Nobody : ::geteuid();
}

QByteArray Native(const QString &path) {
    return QFile::encodeName(path);
}

struct stat StatOf(const QString &path) {
    // Follows symbolic links. The struct starts zeroed and stays so when the path cannot be looked
    // up.
    struct stat info {};
    ::stat(Native(path).constData(), &info);
    return info;
}

void Own(const QString &path, uid_t owner, mode_t mode) {
    // The group gets the same number as the owner. lchown() acts on a link itself, not its target.
    // A failed QCOMPARE marks the case as failed but returns only from this helper.
    QCOMPARE(::lchown(Native(path).constData(), owner, owner), 0);
    QCOMPARE(::chmod(Native(path).constData(), mode), 0);
}

QByteArray Attribute(const QString &path, const char *name) {
    // Reads values of up to 4096 bytes. A missing attribute gives a null array, so comparing a
    // file without an ACL before and after a save compares empty with empty.
    QByteArray value(4096, '\0');
    const ssize_t size = ::getxattr(Native(path).constData(), name, value.data(), value.size());
    return size < 0 ? QByteArray() : value.first(size);
}

// An access ACL in the kernel's form: the owner, one more user and the group may read and write.
QByteArray SampleAcl(mode_t mode) {
    // The form is a version of 4 bytes, then entries of 8 bytes each: tag, permissions and id,
    // with tags ascending as the kernel demands. The five entries here make 44 bytes. Only the
    // named user has a real id; the others carry 0xFFFFFFFF.
    QByteArray acl;
    auto append = [&](quint16 tag, quint16 permissions, quint32 id) {
        acl.append(reinterpret_cast<const char *>(&tag), 2);
        acl.append(reinterpret_cast<const char *>(&permissions), 2);
        acl.append(reinterpret_cast<const char *>(&id), 4);
    };
    // For mode 0666 the owner, group and other entries each come out as 6, for example (0666 >> 6)
    // & 7. The mask is 6 as well, and since it is what stat() shows as the group's bits, the
    // file's mode reads 0666 as before.
    const quint32 version = 2;
    const quint32 undefined = 0xFFFFFFFF;
    acl.append(reinterpret_cast<const char *>(&version), 4);
    append(0x01, (mode >> 6) & 7, undefined); // the owner
    append(0x02, 6, 12345);                   // a named user
    append(0x04, (mode >> 3) & 7, undefined); // the owning group
    append(0x10, 6, undefined);               // the mask
    append(0x20, mode & 7, undefined);        // others
    return acl;
}

// Runs ini.UpdateFile() with at most fileSizeLimit bytes per file (a stand-in for a full disk:
// writes past it fail with EFBIG). Returns the message of the EFCreateError, or "".
QString UpdateWithLimit(const TMemIniFile &ini, rlim_t fileSizeLimit) {
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    // Only the soft limit is lowered, and no higher than the hard one, which setrlimit() would
    // refuse. With the hard limit untouched the old value can be set again afterwards, without
    // special rights.
    limit.rlim_cur = std::min(fileSizeLimit, saved.rlim_max);
    // By default a write past the limit kills the process. With the signal ignored, the write
    // returns an error, which the save can report.
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    QString message;
    try {
        ini.UpdateFile();
    } catch (const EFCreateError &error) {
        message = error.Message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Put back only after the limit has been raised again, so there is no moment with a low limit
    // and the deadly default action.
    std::signal(SIGXFSZ, savedSignal);
    return message;
}

// Runs action under SaverId(): as root in a child process that gives up root first. Returns
// what action returns.
QString AsSaver(const std::function<QString()> &action) {
    // Without root there is nothing to give up, so action runs here, in the test's own process.
    if (!RunningAsRoot())
        return action();
    int channel[2];
    if (::pipe(channel) != 0)
        return QStringLiteral("no pipe");
    // A child is needed because giving up root cannot be undone: the rest of the run still has to
    // change owners. What action changes in memory stays in the child; the caller sees the files
    // on disk and the text sent back.
    const pid_t child = ::fork();
    if (child < 0)
        return QStringLiteral("no child process");
    if (child == 0) {
        ::close(channel[0]);
        QByteArray message;
        try {
            // The order matters: the extra groups and the group id go first, as setuid() takes
            // away the right to change them. If one of the three fails, action is not run, since
            // as root it would pass checks it ought to fail.
            message = ::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0
                          ? QByteArray("cannot leave root")
                          : action().toUtf8();
        } catch (const std::exception &error) {
            message = QByteArray("an exception in the saving process: ") + error.what();
        }
        // The text goes through the pipe, and the child then ends with _exit(). A normal exit or
        // return would run the parent's clean-up in the child as well, including the removal of
        // the temporary folder.
        [[maybe_unused]] const ssize_t written =
            ::write(channel[1], message.constData(), size_t(message.size()));
        ::_exit(0);
    }
    ::close(channel[1]);
    // The parent has closed its own writing end above; otherwise the read below would never see
    // the end of the data.
    QByteArray message;
    char buffer[512];
    // Read to the end before waiting for the child. With the order reversed, a message larger than
    // the pipe holds would leave the child stuck in write() and the parent in waitpid().
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that died from a signal may have sent nothing, and an empty text would read as a
    // save that succeeded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return QStringLiteral("the saving process failed");
    return QString::fromUtf8(message);
}

QString UpdateAsSaver(const TMemIniFile &ini, rlim_t fileSizeLimit = RLIM_INFINITY) {
    // ini is used through the child's copy of memory, so the object itself needs no transfer. The
    // limit applies inside the child, around the save alone.
    return AsSaver([&] { return UpdateWithLimit(ini, fileSizeLimit); });
}

// Sets the process-wide decimal separator for one test and puts the old one back.
class SeparatorScope {
public:
    // Copies the whole settings object, not just the separator, so that the destructor can assign
    // it back as it was.
    explicit SeparatorScope(QChar separator) : saved_(FormatSettings()) {
        FormatSettings().DecimalSeparator = separator;
    }
    // Runs also when a failed QCOMPARE returns early from the case, so a comma does not leak into
    // the next row.
    ~SeparatorScope() { FormatSettings() = saved_; }

private:
    TFormatSettings saved_;
};

// Set in the copy of this program that a case runs itself in.
const char ChildMarker[] = "TST_INIFILE_CHILD";

// A tag as a save names its temporary files: 13 base-36 digits.
const QString Tag = QStringLiteral("0k2v8x1mq9z7c");

// The fixed tail of 13 characters and ".tmp" is anchored at the end, so what the group captures is
// exact even though file names hold dots: ".viewer.ini.0k2v8x1mq9z7c.tmp" captures "viewer.ini".
bool IsTempNameOf(const QString &file, const QString &name) {
    static const QRegularExpression form(QStringLiteral("^\\.(.*)\\.[0-9a-z]{13}\\.tmp$"));
    const QRegularExpressionMatch match = form.match(name);
    return match.hasMatch() && match.captured(1) == file;
}

// Whether the file system of the folder has unnamed files (O_TMPFILE).
bool HasUnnamedFiles(const QString &folder) {
    // The file opened has no name and is not linked to one, so closing it removes it and the probe
    // leaves nothing in the folder.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void SleepNanoseconds(qint64 nanoseconds) {
    // The second field has to stay below a full second: 1,500,000,000 becomes 1 second and
    // 500,000,000 nanoseconds.
    const struct timespec pause {
        time_t(nanoseconds / 1'000'000'000), long(nanoseconds % 1'000'000'000)
    };
    ::nanosleep(&pause, nullptr);
}

} // namespace

Q_DECLARE_METATYPE(TempFileKind)

class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    void init();

    void load_data();
    void load();
    void missingPathOrFolderGivesAnEmptyObject_data();
    void missingPathOrFolderGivesAnEmptyObject();
    void unreadableFileThrowsOpenError_data();
    void unreadableFileThrowsOpenError();

    void readInteger_data();
    void readInteger();
    void readFloat_data();
    void readFloat();
    void floatRoundTripThroughTheFile_data();
    void floatRoundTripThroughTheFile();
    void readSectionListsKeyNamesInOrder();

    void writeBack_data();
    void writeBack();
    void failedWriteKeepsTheOldContent_data();
    void failedWriteKeepsTheOldContent();
    void symbolicLinkStaysALink_data();
    void symbolicLinkStaysALink();
    void permissionBits();
    void writePaths_data();
    void writePaths();
    void onlyTheProgramsOwnLeftoversAreRemoved_data();
    void onlyTheProgramsOwnLeftoversAreRemoved();
    void saveKilledWhileWritingLeavesNothingOrALeftoverTheNextSaveRemoves_data();
    void saveKilledWhileWritingLeavesNothingOrALeftoverTheNextSaveRemoves();
    void savesKilledAtRandomMomentsNeverLeaveMixedContent_data();
    void savesKilledAtRandomMomentsNeverLeaveMixedContent();
    void foreignBytesAreWrittenBackAsTheyWere_data();
    void foreignBytesAreWrittenBackAsTheyWere();
    void aLargeFileIsWrittenWholeAndReadBack();
    void fileNamesComeBackAsTheirBytes_data();
    void fileNamesComeBackAsTheirBytes();

    void anExceptionFailsOnlyTheCaseItEscapesFrom_data();
    void anExceptionFailsOnlyTheCaseItEscapesFrom();

private:
    QString PathOf(const QString &name) const { return dir_->filePath(name); }
    // Hidden files are included because the temporary files begin with a dot, and system ones so
    // that pipes and broken links show. Folders are not listed, which is why folder.ini is absent
    // from the lists compared. The names come sorted.
    QStringList FilesInDir() const {
        return QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // The folder of the current case; assigning a new one deletes the old folder with its
    // contents.
    std::unique_ptr<QTemporaryDir> dir_;
};

// Qt Test calls this before each data row, so no row sees files that an earlier one left.
void TestIniFile::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestIniFile::load_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Lookups>("lookups");

    // Null, unlike "": load() then expects its fallback text.
    const QString missing;
    const QString japanese = QString::fromUtf8("画像ビューワー");
    QTest::newRow("a UTF-8 mark is skipped") << Mark + "[Form]\nX=1\n"
                                             << Lookups{{"Form", "X", "1"}};
    QTest::newRow("no mark reads as UTF-8") << ("[Cbb1]\nS1=\"" + japanese.toUtf8() + "\"\n")
                                            << Lookups{{"Cbb1", "S1", '"' + japanese + '"'}};
    QTest::newRow("a UTF-16 LE mark reads UTF-16 LE")
        << Utf16("[Cbb1]\r\nS1=" + japanese + "\r\n", true) << Lookups{{"Cbb1", "S1", japanese}};
    QTest::newRow("a UTF-16 BE mark reads UTF-16 BE")
        << Utf16("[Cbb1]\nS1=" + japanese + "\n", false) << Lookups{{"Cbb1", "S1", japanese}};
    QTest::newRow("a character beyond the BMP in UTF-8")
        << QByteArray("[F]\nK=a\xF0\x9F\x96\xBC")
        << Lookups{{"F", "K", QString::fromUtf8("a🖼")}};
    // FF, FE and two stray continuation bytes stand together, so one U+FFFD is expected for the
    // four. The literal is cut before the b because a hexadecimal escape would swallow it as a
    // digit.
    QTest::newRow("a run of invalid bytes is one replacement character")
        << QByteArray("[F]\nK=a\xFF\xFE\x80\x80"
                      "b\n")
        << Lookups{{"F", "K", u"a\uFFFDb"_qs}};
    // C3 opens a two-byte sequence, but c cannot continue it: only C3 is replaced and the c
    // survives.
    QTest::newRow("separate runs give one each") << QByteArray("[F]\nK=a\xFF"
                                                               "b\xC3"
                                                               "c\n")
                                                 << Lookups{{"F", "K", u"a\uFFFDb\uFFFDc"_qs}};
    QTest::newRow("a cut-off sequence is one run")
        << QByteArray("[F]\nK=\xE2\x82z") << Lookups{{"F", "K", u"\uFFFDz"_qs}};
    // C0 AF is an overlong slash, ED A0 80 encodes the surrogate U+D800, and F4 90 80 80 would be
    // U+110000, one past the last character. Each whole sequence gives a single replacement, where
    // a decoder working byte by byte would give several.
    QTest::newRow("overlong forms, surrogates and values past U+10FFFF are invalid")
        << QByteArray("[F]\nA=\xC0\xAF\nB=\xED\xA0\x80\nC=\xF4\x90\x80\x80\n")
        << Lookups{{"F", "A", u"\uFFFD"_qs}, {"F", "B", u"\uFFFD"_qs}, {"F", "C", u"\uFFFD"_qs}};
    // The section is asked for as S and U+FFFD, and the two bad bytes after k count as one
    // character. The plain "k" must not match, so the bad bytes are replaced and not dropped.
    QTest::newRow("names with invalid bytes are found by the replacement character")
        << QByteArray("[S\xE9]\nk\xFF\xFE=1\n")
        << Lookups{{u"S\uFFFD"_qs, u"k\uFFFD"_qs, "1"}, {u"S\uFFFD"_qs, "k", missing}};
    // U+DCE9 is a lone low surrogate, 0xDC00 + 0xE9. Coming from UTF-16 it is text of the file and
    // must read back unchanged, not turn into U+FFFD as an invalid byte of a UTF-8 file does.
    QTest::newRow("UTF-16 units that look like held bytes stay themselves")
        << Utf16(u"[F]\nK=a\xDCE9"
                 u"b\n"_qs,
                 true)
        << Lookups{{"F", "K",
                    u"a\xDCE9"
                    u"b"_qs}};
    // The extra x makes the length odd, and half a unit reads as one replacement character.
    QTest::newRow("a stray last byte of UTF-16")
        << Utf16("[F]\nK=v", true) + 'x' << Lookups{{"F", "K", u"v\uFFFD"_qs}};
    QTest::newRow("CR LF, CR and LF all end lines")
        << QByteArray("[F]\r\nA=1\rB=2\nC=3\r\rD=4")
        << Lookups{{"F", "A", "1"}, {"F", "B", "2"}, {"F", "C", "3"}, {"F", "D", "4"}};
    // The length is passed because the text holds a NUL, at which a plain literal would end. 25
    // also takes in the literal's own closing NUL, which makes a last line that trims to nothing.
    QTest::newRow("characters up to U+0020 are trimmed, inner spaces kept")
        << QByteArray(" \t[ F ]\x01\n\t a b \x1f= c d \x00\n", 25) << Lookups{{"F", "a b", "c d"}};
    QTest::newRow("the value is everything after the first =")
        << QByteArray("[F]\nK = a = b\n") << Lookups{{"F", "K", "a = b"}};
    QTest::newRow("an empty value is found, not defaulted")
        << QByteArray("[F]\nK=\n") << Lookups{{"F", "K", ""}};
    QTest::newRow("values are not unquoted")
        << QByteArray("[Cbb1]\nS1=\" /x/ \"\n") << Lookups{{"Cbb1", "S1", "\" /x/ \""}};
    QTest::newRow("comments and blank lines are dropped")
        << QByteArray("[F]\n;K=1\n\n   \nK=2\n") << Lookups{{"F", ";K", missing}, {"F", "K", "2"}};
    QTest::newRow("lines before the first header are dropped")
        << QByteArray("K=1\n[F]\nL=2\n") << Lookups{{"F", "K", missing}, {"", "K", missing}};
    // "[F" opens no section, so K=1 still stands before the first header and is dropped with it.
    QTest::newRow("a header needs both brackets")
        << QByteArray("[F\nK=1\n[G]\nL=2") << Lookups{{"F", "K", missing}, {"G", "L", "2"}};
    QTest::newRow("an empty section name") << QByteArray("[]\nK=1\n") << Lookups{{"", "K", "1"}};
    // B stands only in the second [F], so it is not found: a lookup stops at the first section of
    // that name and does not merge the two.
    QTest::newRow("a repeated section: lookups find the first")
        << QByteArray("[F]\nA=1\n[G]\n[F]\nA=2\nB=3\n")
        << Lookups{{"F", "A", "1"}, {"F", "B", missing}};
    QTest::newRow("a repeated key: the first counts")
        << QByteArray("[F]\nK=1\nk=2\n") << Lookups{{"F", "K", "1"}};
    QTest::newRow("a line without = is kept but names no key")
        << QByteArray("[F]\nplain\nK=1\n") << Lookups{{"F", "plain", missing}, {"F", "K", "1"}};
    QTest::newRow("ASCII letters of names are folded")
        << QByteArray("[form]\nx = 40\n") << Lookups{{"Form", "X", "40"}, {"FORM", "x", "40"}};
    // C3 89 and C3 A9 are the capital and the small e with an acute accent. Only the exact pair of
    // section and key is found.
    QTest::newRow("other letters are not folded") << QByteArray("[\xC3\x89]\n\xC3\xA9=1\n")
                                                  << Lookups{{u"\u00E9"_qs, u"\u00E9"_qs, missing},
                                                             {u"\u00C9"_qs, u"\u00E9"_qs, "1"},
                                                             {u"\u00C9"_qs, u"\u00C9"_qs, missing}};
    QTest::newRow("an empty file") << QByteArray() << Lookups{{"F", "K", missing}};
    QTest::newRow("only a mark") << Mark << Lookups{{"F", "K", missing}};
}

void TestIniFile::load() {
    QFETCH(QByteArray, bytes);
    QFETCH(Lookups, lookups);

    const QString path = PathOf("viewer.ini");
    QVERIFY(WriteBytes(path, bytes));
    const TMemIniFile ini(path);
    // A text that none of the files holds, so a key found with an empty value cannot be mistaken
    // for one that is missing.
    const QString fallback = QStringLiteral("<default>");
    for (const Lookup &lookup : lookups) {
        const QString expected = lookup.value.isNull() ? fallback : lookup.value;
        QCOMPARE(ini.ReadString(lookup.section, lookup.key, fallback), expected);
    }
}

void TestIniFile::missingPathOrFolderGivesAnEmptyObject_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("a missing file") << "viewer.ini";
    QTest::newRow("a folder") << "folder.ini";
    QTest::newRow("a file in a missing folder") << "nowhere/viewer.ini";
}

void TestIniFile::missingPathOrFolderGivesAnEmptyObject() {
    QFETCH(QString, name);
    // Made for all three rows; only the second one names it as its settings file.
    QVERIFY(QDir(dir_->path()).mkdir("folder.ini"));
    const QString path = PathOf(name);

    const TMemIniFile ini(path);
    QCOMPARE(ini.FileName(), path);
    QCOMPARE(ini.ReadInteger("Form", "W", 320), 320);
    QVERIFY(ini.ReadSection("Form").isEmpty());
    // Opening a missing file for reading must not create it. The folder does not show here, as
    // only files are listed.
    QCOMPARE(FilesInDir(), QStringList());
}

void TestIniFile::unreadableFileThrowsOpenError_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file without read permission") << "unreadable"
                                                    << "Permission denied";
    QTest::newRow("a named pipe does not block") << "pipe"
                                                 << "Not a regular file";
    QTest::newRow("a file beyond the size limit") << "huge"
                                                  << "File too large";
}

void TestIniFile::unreadableFileThrowsOpenError() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    const QString path = PathOf("viewer.ini");
    // A temporary folder is private to the user who made it, so in a root run the saver could not
    // enter it and would get the wrong error.
    Own(dir_->path(), SaverId(), 0755);
    if (kind == "unreadable") {
        QVERIFY(WriteBytes(path, "[Form]\nX=1\n"));
        // Mode 0200 lets the owner write but not read, which fails the reading and nothing before
        // it.
        Own(path, SaverId(), 0200);
    } else if (kind == "pipe") {
        // A plain open() of a pipe for reading waits until something opens it for writing. Nothing
        // does here, so an object that tried would hang the run.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(TMemIniFile::MaxFileSize() + 1)); // sparse: costs no disk
    }

    // A relative name must still be reported with its full path.
    const QString saved = QDir::currentPath();
    // The child made by AsSaver() inherits the current folder, so "viewer.ini" finds the planted
    // file there.
    QVERIFY(QDir::setCurrent(dir_->path()));
    // The exception is caught inside the action and becomes text, since an exception cannot cross
    // from the child process to this one.
    const QString message = AsSaver([] {
        try {
            const TMemIniFile ini("viewer.ini");
            return QStringLiteral("no exception");
        } catch (const EFOpenError &error) {
            return error.Message();
        }
    });
    // Restored before the comparison, which returns from the case when it fails.
    QDir::setCurrent(saved);
    QCOMPARE(
        message,
        QString("Cannot open file \"%1\". %2").arg(QFileInfo(path).absoluteFilePath(), reason));
}

void TestIniFile::readInteger_data() {
    QTest::addColumn<QString>("text");
    // readInteger() passes 320 as the default, so a row that expects 320 says that its text is
    // refused as a whole: "12px" does not give 12.
    QTest::addColumn<int>("value");

    QTest::newRow("decimal") << "980" << 980;
    QTest::newRow("a minus sign") << "-64" << -64;
    QTest::newRow("a plus sign") << "+64" << 64;
    QTest::newRow("0x200 is hexadecimal") << "0x200" << 512;
    QTest::newRow("0X200 is hexadecimal") << "0X200" << 512;
    QTest::newRow("$200 is hexadecimal") << "$200" << 512;
    QTest::newRow("x200 is hexadecimal") << "x200" << 512;
    QTest::newRow("X200 is hexadecimal") << "X200" << 512;
    QTest::newRow("hexadecimal digits of either case") << "$aBc" << 0xABC;
    QTest::newRow("a sign before a hexadecimal prefix") << "-0x10" << -16;
    // Up to 32 bits, hexadecimal is taken as a bit pattern: $FFFFFFFF is -1 and 0x80000000 is the
    // smallest int. $100000000 needs 33 bits and gives the default, while $000000001 has nine
    // digits but only one bit.
    QTest::newRow("eight F digits are the pattern of -1") << "$FFFFFFFF" << -1;
    QTest::newRow("the top bit set is negative") << "0x80000000" << int(0x80000000u);
    QTest::newRow("more than 32 bits of hexadecimal") << "$100000000" << 320;
    QTest::newRow("leading zeros do not count as bits") << "$000000001" << 1;
    // Without a prefix the text is taken as decimal, and F is no decimal digit.
    QTest::newRow("hexadecimal digits without a prefix") << "FFFFFFFF" << 320;
    QTest::newRow("a prefix without digits") << "$" << 320;
    QTest::newRow("0x alone") << "0x" << 320;
    QTest::newRow("a unit after the digits") << "12px" << 320;
    QTest::newRow("leading spaces are allowed") << "  12" << 12;
    QTest::newRow("trailing spaces are not") << "12 " << 320;
    QTest::newRow("a space after the sign is not") << "- 12" << 320;
    QTest::newRow("a fraction is not") << "12.0" << 320;
    QTest::newRow("the largest 32-bit value") << "2147483647" << 2147483647;
    QTest::newRow("the smallest 32-bit value") << "-2147483648" << int(-2147483648LL);
    // Decimal numbers do not wrap as bit patterns do: 2147483648 is one past the int range and is
    // refused.
    QTest::newRow("one past the largest") << "2147483648" << 320;
    QTest::newRow("one past the smallest") << "-2147483649" << 320;
    QTest::newRow("far out of range") << "99999999999999999999999" << 320;
    QTest::newRow("empty") << "" << 320;
    QTest::newRow("a sign alone") << "-" << 320;
    // A null text leaves the key unwritten, unlike the row with an empty value, whose key exists.
    QTest::newRow("the key is missing") << QString() << 320;
}

void TestIniFile::readInteger() {
    QFETCH(QString, text);
    QFETCH(int, value);

    // Written into the object rather than loaded, so that the spaces are not trimmed away.
    TMemIniFile ini(PathOf("viewer.ini"));
    if (!text.isNull())
        ini.WriteString("Form", "W", text);
    // Asks in lower case for what was written as "Form" and "W", so each row relies on the folding
    // of names too.
    QCOMPARE(ini.ReadInteger("form", "w", 320), value);
}

void TestIniFile::readFloat_data() {
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<double>("value");

    const QChar point(u'.');
    const QChar comma(u',');
    QTest::newRow("a point under a point locale") << point << QByteArray("W=187.5") << 187.5;
    QTest::newRow("a whole number") << point << QByteArray("W=150") << 150.0;
    QTest::newRow("a comma under a comma locale") << comma << QByteArray("W=212,5") << 212.5;
    // The point is not taken as the end of the number: the result is the default of 150, not 212.
    QTest::newRow("a point under a comma locale gives the default")
        << comma << QByteArray("W=212.5") << 150.0;
    QTest::newRow("a comma under a point locale gives the default")
        << point << QByteArray("W=212,5") << 150.0;
    QTest::newRow("an empty value gives the default") << point << QByteArray("W=") << 150.0;
    QTest::newRow("a word gives the default") << point << QByteArray("W=wide") << 150.0;
    QTest::newRow("a missing key gives the default") << point << QByteArray("X=1") << 150.0;
}

void TestIniFile::readFloat() {
    QFETCH(QChar, separator);
    QFETCH(QByteArray, line);
    QFETCH(double, value);

    // Set before the object reads, because the separator is looked up in the process-wide settings
    // when text becomes a number.
    const SeparatorScope scope(separator);
    const QString path = PathOf("viewer.ini");
    QVERIFY(WriteBytes(path, "[Pan1]\n" + line + '\n'));
    QCOMPARE(TMemIniFile(path).ReadFloat("Pan1", "W", 150.0), value);
}

void TestIniFile::floatRoundTripThroughTheFile_data() {
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<float>("width");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("a short width, point") << QChar(u'.') << 212.5f << QByteArray("W=212.5\n");
    QTest::newRow("a short width, comma") << QChar(u',') << 212.5f << QByteArray("W=212,5\n");
    // The nearest float to 123.4 is 123.40000152587890625. Its first 15 significant digits are
    // what the line holds, and they are more than enough to find the same float again.
    QTest::newRow("a width without a short form")
        << QChar(u'.') << 123.4f << QByteArray("W=123.400001525879\n");
}

void TestIniFile::floatRoundTripThroughTheFile() {
    QFETCH(QChar, separator);
    QFETCH(float, width);
    QFETCH(QByteArray, line);

    const SeparatorScope scope(separator);
    const QString path = PathOf("viewer.ini");
    {
        TMemIniFile ini(path);
        ini.WriteFloat("Pan1", "W", width);
        ini.UpdateFile();
    }
    // Written with the mark and an empty line after the section, though the object started without
    // a file.
    QCOMPARE(ReadBytes(path), Mark + "[Pan1]\n" + line + '\n');
    // A new object reads the text back, and narrowing to float drops the digits beyond its
    // precision, so the comparison can be exact.
    QCOMPARE(float(TMemIniFile(path).ReadFloat("Pan1", "W", 150.0)), width);
}

void TestIniFile::readSectionListsKeyNamesInOrder() {
    const QString path = PathOf("viewer.ini");
    QVERIFY(WriteBytes(path, "[Cbb1]\nN=2147483647\nS3=\"/c/\"\nplain\nS1=\"/a/\"\ns3=dup\n"
                             "S10=\"/j/\"\n[Form]\nX=1\n[cbb1]\nS2=\"/b/\"\n"));
    TMemIniFile ini(path);
    // The order is the file's, so S10 follows S1 and nothing is sorted. "plain" names no key, s3
    // repeats S3 in another case, and the second [cbb1] with its S2 is not looked at.
    QCOMPARE(ini.ReadSection("CBB1"), QStringList({"N", "S3", "S1", "S10"}));
    QCOMPARE(ini.ReadSection("Pan1"), QStringList());

    // S2 is new to the first section although the later one has it, so it goes to the end. S1 is
    // there already and keeps its place with the new value.
    ini.WriteString("Cbb1", "S2", "\"/b/\"");
    ini.WriteString("Cbb1", "S1", "\"/z/\"");
    QCOMPARE(ini.ReadSection("Cbb1"), QStringList({"N", "S3", "S1", "S10", "S2"}));
}

void TestIniFile::writeBack_data() {
    // QByteArray() is null and means that there is no file; QByteArray("") is empty but not null
    // and makes an empty one.
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("from scratch: mark, LF only, an empty line after each section")
        << QByteArray()
        << Writes{{"Form", "X", "120"},
                  {"Form", "Y", "64"},
                  {"Form", "W", "980"},
                  {"Form", "H", "700"},
                  {"Pan1", "W", "212.5"},
                  {"Cbb1", "N", "2"},
                  {"Cbb1", "S1", "\"/Users/demo/Pictures/Trips/\""},
                  {"Cbb1", "S2", "\"/Volumes/Archive/Scans 2013/\""}}
        << Mark + "[Form]\nX=120\nY=64\nW=980\nH=700\n\n[Pan1]\nW=212.5\n\n[Cbb1]\nN=2\n"
                  "S1=\"/Users/demo/Pictures/Trips/\"\nS2=\"/Volumes/Archive/Scans 2013/\"\n\n";
    // The key's line is written anew, as "X" and without the spaces, while the header keeps its
    // spelling. The line of y is untouched apart from its ending, CR LF becoming LF.
    QTest::newRow("a key is replaced in place under its header as it stood")
        << QByteArray("[form]\r\nx = 40\r\ny=5\r\n") << Writes{{"Form", "X", "120"}}
        << Mark + "[form]\nX=120\ny=5\n\n";
    QTest::newRow("comments, blank lines and lines before the first header are gone")
        << QByteArray("orphan=1\n; note\n\n[F]\n  k = v  \n\nplain line\n") << Writes{}
        << Mark + "[F]\nk=v\nplain line\n\n";
    // The last write asks for "b" and lands in the section B made by the first one, so folding
    // also applies to sections that exist only in memory.
    QTest::newRow("new keys join their section, new sections follow in order")
        << Mark + "[A]\nk=1\n"
        << Writes{{"B", "x", "1"}, {"A", "m", "2"}, {"C", "y", "3"}, {"b", "z", "4"}}
        << Mark + "[A]\nk=1\nm=2\n\n[B]\nx=1\nz=4\n\n[C]\ny=3\n\n";
    // Both writes go to the first [F], b included. The second one comes out as it was read.
    QTest::newRow("both repeated sections are written, the first one changed")
        << QByteArray("[F]\na=1\n[F]\na=2\n") << Writes{{"F", "a", "9"}, {"F", "b", "8"}}
        << Mark + "[F]\na=9\nb=8\n\n[F]\na=2\n\n";
    QTest::newRow("the first of repeated keys is replaced")
        << QByteArray("[F]\nk=1\nK=2\n") << Writes{{"F", "K", "3"}} << Mark + "[F]\nK=3\nK=2\n\n";
    QTest::newRow("keys past a new count stay")
        << QByteArray("[Cbb1]\nN=3\nS1=a\nS2=b\nS3=c\n") << Writes{{"Cbb1", "N", "0"}}
        << Mark + "[Cbb1]\nN=0\nS1=a\nS2=b\nS3=c\n\n";
    QTest::newRow("an empty section keeps its header")
        << QByteArray("[E]\n[F]\nk=1") << Writes{} << Mark + "[E]\n\n[F]\nk=1\n\n";
    // The bytes FF FE read as one U+FFFD, yet the file gets the two bytes back: the object keeps
    // them and does not save what it shows to readers. The last line also gains its missing line
    // end.
    QTest::newRow("bytes that are not UTF-8 come back as they were")
        << QByteArray("[F]\nk=a\xFF\xFE"
                      "b")
        << Writes{}
        << Mark + "[F]\nk=a\xFF\xFE"
                  "b\n\n";
    // The file's encoding is kept and the UTF-8 mark is not used, but the line ends still turn
    // from CR LF to LF.
    QTest::newRow("a UTF-16 LE file stays UTF-16 LE with its mark")
        << Utf16("[Cbb1]\r\nS1=\"/写真/\"\r\n", true) << Writes{{"Cbb1", "N", "1"}}
        << Utf16("[Cbb1]\nS1=\"/写真/\"\nN=1\n\n", true);
    QTest::newRow("a UTF-16 BE file stays UTF-16 BE with its mark")
        << Utf16("[F]\nk=1\n", false) << Writes{{"F", "k", "2"}} << Utf16("[F]\nk=2\n\n", false);
    QTest::newRow("an empty file becomes the mark alone") << QByteArray("") << Writes{} << Mark;
    // Writing does not trim or escape. Read back, this value would fall into two lines.
    QTest::newRow("values are written exactly as given")
        << QByteArray() << Writes{{"F", "k", " a\r\nb "}} << Mark + "[F]\nk= a\r\nb \n\n";
}

void TestIniFile::writeBack() {
    QFETCH(QByteArray, before);
    QFETCH(Writes, writes);
    QFETCH(QByteArray, after);

    const QString path = PathOf("viewer.ini");
    if (!before.isNull())
        QVERIFY(WriteBytes(path, before));
    TMemIniFile ini(path);
    for (const Write &write : writes)
        ini.WriteString(write.section, write.key, write.value);
    // Writes change only the object until UpdateFile() is called, so the disk must still show the
    // old bytes, or no file at all.
    QCOMPARE(ReadBytes(path), before.isNull() ? QByteArray() : before);
    ini.UpdateFile();
    QCOMPARE(ReadBytes(path), after);
    // The temporary file of the save must be gone, with only the settings file left.
    QCOMPARE(FilesInDir(), QStringList("viewer.ini"));
}

void TestIniFile::failedWriteKeepsTheOldContent_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a missing folder") << "plain"
                                      << "missing/viewer.ini"
                                      << "No such file or directory";
    // blocker is a regular file, so the path fails at its folder part, with another reason than a
    // folder that is missing.
    QTest::newRow("a regular file in place of the folder") << "plain"
                                                           << "blocker/viewer.ini"
                                                           << "Not a directory";
    QTest::newRow("a folder in place of the file") << "plain"
                                                   << "folder.ini"
                                                   << "Is a directory";
    QTest::newRow("the disk fills up while writing") << "full"
                                                     << "viewer.ini"
                                                     << "File too large";
}

void TestIniFile::failedWriteKeepsTheOldContent() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, reason);

    const FilePermissionScope permissions;
    QVERIFY(permissions.ok());
    const QByteArray old = Mark + "[Form]\nX=1\n\n";
    QVERIFY(WriteBytes(PathOf("viewer.ini"), old));
    QVERIFY(WriteBytes(PathOf("blocker"), ""));
    QVERIFY(QDir(dir_->path()).mkdir("folder.ini"));
    const QString path = PathOf(name);

    TMemIniFile ini(path);
    // The value of 4096 bytes makes the new content larger than the limit of 1024 used for the
    // full disk.
    ini.WriteString("Cbb1", "S1", QString(4096, u'x'));

    const QString message = UpdateWithLimit(ini, kind == "full" ? 1024 : RLIM_INFINITY);

    QCOMPARE(
        message,
        QString("Cannot create file \"%1\". %2").arg(QFileInfo(path).absoluteFilePath(), reason));
    // viewer.ini is checked in all rows, also where the save was aimed at another name.
    QCOMPARE(ReadBytes(PathOf("viewer.ini")), old);
    // A failed save has to clear away its temporary file too. folder.ini does not show, as folders
    // are not listed.
    QCOMPARE(FilesInDir(), QStringList({"blocker", "viewer.ini"}));
}

void TestIniFile::symbolicLinkStaysALink_data() {
    QTest::addColumn<QString>("linkTarget");
    QTest::addColumn<QString>("finalTarget");

    QTest::newRow("a relative link") << "real.ini"
                                     << "real.ini";
    QTest::newRow("an absolute link") << "<dir>/real.ini"
                                      << "real.ini";
    QTest::newRow("a link to a link") << "middle.ini"
                                      << "real.ini";
    QTest::newRow("a link to a link into a subfolder") << "sub/deeper.ini"
                                                       << "sub/real.ini";
    // The only row whose target does not exist beforehand. The save must create new.ini and must
    // not put a file in place of the link.
    QTest::newRow("a dangling link creates its target") << "new.ini"
                                                        << "new.ini";
}

void TestIniFile::symbolicLinkStaysALink() {
    QFETCH(QString, linkTarget);
    QFETCH(QString, finalTarget);

    QDir dir(dir_->path());
    QVERIFY(dir.mkdir("sub"));
    QVERIFY(WriteBytes(PathOf("real.ini"), "[Form]\nX=1\n"));
    QVERIFY(WriteBytes(PathOf("sub/real.ini"), "[Form]\nX=1\n"));
    QVERIFY(QFile::link("real.ini", PathOf("middle.ini")));
    QVERIFY(QFile::link("real.ini", PathOf("sub/deeper.ini")));
    // The temporary folder's path is known only now, so the data row holds a placeholder for it.
    linkTarget.replace("<dir>", dir_->path());
    QVERIFY(QFile::link(linkTarget, PathOf("viewer.ini")));

    TMemIniFile ini(PathOf("viewer.ini"));
    ini.WriteInteger("Form", "X", -7);
    ini.UpdateFile();

    // symLinkTarget() gives the direct target as an absolute path. absoluteFilePath() completes a
    // relative target and leaves an absolute one alone, so one comparison serves both kinds.
    QCOMPARE(QFileInfo(PathOf("viewer.ini")).symLinkTarget(), dir.absoluteFilePath(linkTarget));
    // The existing targets held X=1 and the dangling link's held nothing; after the write the
    // bytes are the same for both.
    QCOMPARE(ReadBytes(PathOf(finalTarget)), Mark + "[Form]\nX=-7\n\n");
    QCOMPARE(TMemIniFile(PathOf("viewer.ini")).ReadInteger("Form", "X", 0), -7);
}

void TestIniFile::permissionBits() {
    const QString existing = PathOf("existing.ini");
    QVERIFY(WriteBytes(existing, "[Form]\nX=1\n"));
    // 0604 is a mode that a new file would not get from a usual umask, so finding it afterwards
    // shows that it was carried over.
    QCOMPARE(::chmod(QFile::encodeName(existing).constData(), 0604), 0);
    TMemIniFile(existing).UpdateFile();
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(existing).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0604));

    // A new file gets the ordinary mode less the umask, not the private mode of a temporary.
    const mode_t savedMask = ::umask(027);
    const QString created = PathOf("created.ini");
    TMemIniFile(created).UpdateFile();
    ::umask(savedMask);
    QCOMPARE(::stat(QFile::encodeName(created).constData(), &info), 0);
    // 0666 with the umask 027 taken away is 0640: the group loses writing and others lose
    // everything.
    QCOMPARE(info.st_mode & 07777, mode_t(0640));
}

void TestIniFile::writePaths_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<QString>("reason"); // empty: the save succeeds
    QTest::addColumn<bool>("shorter");   // the new content is shorter than the file was

    QTest::newRow("the user's own file in the user's folder is replaced atomically")
        << "own" << false << "" << false;
    // The new content is a little over 4 KiB and the old one more than 16 KiB, so leftovers of the
    // old file would show at the end.
    QTest::newRow("a shorter content replaces the file atomically") << "own" << false << "" << true;
    QTest::newRow("extended attributes and an ACL go with the atomic replacement")
        << "attributes" << false << "" << false;
    QTest::newRow("a writable file in a folder the user may not write is written in place")
        << "read-only folder" << true << "" << false;
    QTest::newRow("a shorter content written in place leaves no tail of the old file")
        << "read-only folder" << true << "" << true;
    QTest::newRow("a link to such a file writes it in place and stays a link")
        << "link into read-only folder" << true << "" << false;
    // Replacing the file by renaming would leave the second name with the old content; writing in
    // place keeps both names on one file.
    QTest::newRow("a file with a second hard link is written in place")
        << "hard link" << true << "" << false;
    QTest::newRow("a shorter content for a file with a second hard link leaves no tail")
        << "hard link" << true << "" << true;
    // Only root can give a file to another owner, so other runs leave this row out.
    if (RunningAsRoot())
        QTest::newRow("a file of another owner is written in place and keeps its owner")
            << "other owner" << true << "" << false;
    QTest::newRow("a read-only file in a read-only folder: nothing can be written")
        << "read-only file and folder" << true << "Permission denied" << false;
    // The folder is the user's own, so replacing the file by a rename would succeed. The save must
    // respect the file's mode all the same.
    QTest::newRow("the user's read-only file is left alone")
        << "read-only file" << true << "Permission denied" << false;
    // No folder in this row is read-only and the file has one name, yet the save must not damage
    // it when the bytes do not fit.
    QTest::newRow("no room for the longer content in place: the old content stays")
        << "full in place" << true << "File too large" << false;
}

// Every write path, saved as an unprivileged user: whether the file was replaced or written in
// place shows in its inode; either way it keeps what made it the file it was.
void TestIniFile::writePaths() {
    QFETCH(QString, kind);
    QFETCH(bool, inPlace);
    QFETCH(QString, reason);
    QFETCH(bool, shorter);
    const uid_t user = SaverId();

    Own(dir_->path(), user, 0755);
    const QString folder = PathOf("settings");
    QVERIFY(QDir().mkdir(folder));
    const QString file = folder + "/viewer.ini";
    // A long comment, which the write drops.
    const QByteArray old = Mark + "[Form]\nX=1\n" +
                           (shorter ? ';' + QByteArray(16 * 1024, 'y') + '\n' : QByteArray()) +
                           '\n';
    QVERIFY(WriteBytes(file, old));
    // The modes are set after the file has been written, since a user without root could not
    // create it in a folder of mode 0555. contains("folder") catches the three kinds with a
    // read-only folder.
    Own(folder, user, kind.contains("folder") ? 0555 : 0755);
    // startsWith("read-only file") matches the two kinds whose file is read-only, and not
    // "read-only folder". The other files have 0666, so in the row of another owner the user may
    // still write a file that belongs to root.
    Own(file, kind == "other owner" ? 0 : user, kind.startsWith("read-only file") ? 0444 : 0666);
    QString path = file;
    if (kind == "link into read-only folder") {
        // The link lies in the outer folder, which is writable, so only the folder of its target
        // decides how the save is done.
        path = PathOf("link.ini");
        QVERIFY(QFile::link(file, path));
    } else if (kind == "hard link") {
        QCOMPARE(::link(Native(file).constData(), Native(PathOf("second name")).constData()), 0);
    } else if (kind == "attributes") {
        // The note stands for attributes the program knows nothing about; the ACL is the kind that
        // a mode alone cannot restore.
        QCOMPARE(::setxattr(Native(file).constData(), "user.note", "kept", 4, 0), 0);
        const QByteArray acl = SampleAcl(0666);
        QCOMPARE(::setxattr(Native(file).constData(), "system.posix_acl_access", acl.constData(),
                            size_t(acl.size()), 0),
                 0);
    }
    // Taken after the links and attributes are made, because those change the link count and may
    // change the mode.
    const struct stat before = StatOf(file);
    const QByteArray aclBefore = Attribute(file, "system.posix_acl_access");

    TMemIniFile ini(path);
    ini.WriteString("Cbb1", "S1", QString(4096, u'x'));
    // A limit of 2048 bytes lies above the old content and below the new one, whose value alone
    // has 4096.
    const QString message = UpdateAsSaver(ini, kind == "full in place" ? 2048 : RLIM_INFINITY);

    const struct stat after = StatOf(file);
    if (reason.isEmpty()) {
        QCOMPARE(message, QString());
        QCOMPARE(ReadBytes(file),
                 Mark + "[Form]\nX=1\n\n[Cbb1]\nS1=" + QByteArray(4096, 'x') + "\n\n");
    } else {
        // The error names the path the object was given.
        QCOMPARE(message, QString("Cannot create file \"%1\". %2").arg(path, reason));
        QCOMPARE(ReadBytes(file), old);
    }
    // The inode number tells the two ways apart: writing in place keeps it, while a replacement is
    // a new file under the old name.
    QCOMPARE(after.st_ino == before.st_ino, inPlace);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_nlink, before.st_nlink);
    // Compared in each row: where there was no ACL none may appear, and in the attributes row it
    // has to be the same bytes.
    QCOMPARE(Attribute(file, "system.posix_acl_access"), aclBefore);
    if (kind == "attributes")
        QCOMPARE(Attribute(file, "user.note"), QByteArray("kept"));
    if (kind == "hard link")
        QCOMPARE(ReadBytes(PathOf("second name")), ReadBytes(file));
    if (kind == "link into read-only folder")
        QCOMPARE(QFileInfo(path).symLinkTarget(), file);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList("viewer.ini"));
    // Made writable again, because without root the temporary folder could not be deleted while
    // this one refuses changes.
    Own(folder, user, 0755);
}

// The temporary file that a save killed midway leaves behind, as the program made it: a child
// saving into the folder given is killed by SIGXFSZ past its file size limit. Its path, or an
// empty string.
QString LeftoverOfAKilledSave(const QString &folder) {
    // 64 KiB is well past the child's limit of 4 KiB. The named kind is asked for, as an unnamed
    // file would vanish with the child.
    if (!saveKilledMidway(folder + "/viewer.ini", QByteArray(64 * 1024, 'x'), TempFileKind::Named))
        return QString();
    // The folder has to be empty at the start: then the one file found must be the leftover, since
    // viewer.ini itself was not finished. A different count gives a null string.
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    return left.size() == 1 ? folder + u'/' + left.first() : QString();
}

void TestIniFile::onlyTheProgramsOwnLeftoversAreRemoved_data() {
    QTest::addColumn<QString>("name"); // in the test's folder; "other/" is a link's target's
    QTest::addColumn<QString>("kind"); // how it is made
    QTest::addColumn<bool>("viaLink"); // the settings file is a link to other/notes.txt
    QTest::addColumn<bool>("removed");

    // "leftover": the file of a killed save, renamed to the name given.
    const QString own = ".viewer.ini." + Tag + ".tmp";
    QTest::newRow("a leftover of a killed save") << own << "leftover" << false << true;
    QTest::newRow("a tag of zeros") << ".viewer.ini.0000000000000.tmp"
                                    << "leftover" << false << true;
    // Thirteen base-36 digits can hold more than 64 bits. This tag is the last one that fits, and
    // the row with a tag ending in "sgsg" is the next number, which must be left alone.
    QTest::newRow("the largest tag") << ".viewer.ini.3w5e11264sgsf.tmp"
                                     << "leftover" << false << true;
    QTest::newRow("the program's own beside a link's target") << "other/.notes.txt." + Tag + ".tmp"
                                                              << "leftover" << true << true;

    // The name alone does not prove where a file came from: this one lacks the mark that a save
    // sets on its own files.
    QTest::newRow("a user's own file named exactly like a leftover")
        << own << "file" << false << false;
    // Bytes, name and attributes are all taken over, but on another file, which must stay.
    // Carrying the mark's value is therefore not enough.
    QTest::newRow("a copy of a leftover, attributes and all") << own << "copy" << false << false;
    QTest::newRow("a user's backup with a short tag") << ".viewer.ini.old.tmp"
                                                      << "leftover" << false << false;
    QTest::newRow("a user's draft beside a link's target") << "other/.notes.txt.draft.tmp"
                                                           << "leftover" << true << false;
    QTest::newRow("a tag that is not zero-padded") << ".viewer.ini.abc123.tmp"
                                                   << "leftover" << false << false;
    QTest::newRow("a tag of 12 characters") << ".viewer.ini." + Tag.mid(1) + ".tmp"
                                            << "leftover" << false << false;
    QTest::newRow("a tag of 14 characters") << ".viewer.ini.0" + Tag + ".tmp"
                                            << "leftover" << false << false;
    QTest::newRow("a tag past 64 bits") << ".viewer.ini.3w5e11264sgsg.tmp"
                                        << "leftover" << false << false;
    QTest::newRow("upper-case letters") << ".viewer.ini." + Tag.toUpper() + ".tmp"
                                        << "leftover" << false << false;
    QTest::newRow("something after the suffix") << own + ".old"
                                                << "leftover" << false << false;
    QTest::newRow("another suffix") << ".viewer.ini." + Tag + ".TMP"
                                    << "leftover" << false << false;
    QTest::newRow("no leading dot") << own.mid(1) << "leftover" << false << false;
    QTest::newRow("another file's") << ".other.ini." + Tag + ".tmp"
                                    << "leftover" << false << false;
    // The settings file is a link here, so the save works beside notes.txt in other/ and clears up
    // there. A file beside the link, named after the link, is none of its business.
    QTest::newRow("the link's own name beside the link") << own << "leftover" << true << false;
    QTest::newRow("a folder") << own << "folder" << false << false;
    QTest::newRow("a symbolic link") << own << "symbolic link" << false << false;
    QTest::newRow("a file with a second link") << own << "hard link" << false << false;
    QTest::newRow("a named pipe") << own << "pipe" << false << false;
    // A second save may be writing at the same moment. Its temporary file is held by a lock, which
    // is what sets it apart from a dead one.
    QTest::newRow("a save that is still running") << own << "locked" << false << false;
    if (RunningAsRoot())
        QTest::newRow("another user's") << own << "other user" << false << false;
}

// A save removes the temporary files that killed saves left beside the file it writes, and
// nothing else: only the exact form of the program's names on a file that carries the mark the
// program set on it, and only a regular file of the user's with one link that no running save
// holds.
void TestIniFile::onlyTheProgramsOwnLeftoversAreRemoved() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, viaLink);
    QFETCH(bool, removed);

    QDir dir(dir_->path());
    QVERIFY(dir.mkdir("other"));
    QVERIFY(dir.mkdir("scratch"));
    const QString settings = PathOf("viewer.ini");
    // The file that ends up with the content: the link's target where there is a link, otherwise
    // the settings file itself.
    const QString written = viaLink ? PathOf("other/notes.txt") : settings;
    QVERIFY(WriteBytes(written, "[Form]\nX=1\n"));
    if (viaLink)
        QVERIFY(QFile::link("other/notes.txt", settings));

    const QString planted = PathOf(name);
    const QByteArray native = Native(planted);
    int lock = -1;
    const bool fromLeftover = kind == "leftover" || kind == "copy" || kind == "hard link" ||
                              kind == "locked" || kind == "other user";
    if (fromLeftover) {
        // The leftover is made in a folder of its own, so that the test's folder holds nothing but
        // what the row is about.
        const QString leftover = LeftoverOfAKilledSave(PathOf("scratch"));
        QVERIFY(!leftover.isEmpty());
        if (kind == "copy") {
            QVERIFY(WriteBytes(planted, ReadBytes(leftover)));
            char value[64];
            // The attribute names are listed instead of spelled out, so the copy gets whatever the
            // save has set. The list ends each name with a NUL, so splitting it leaves an empty
            // last piece to skip.
            const ssize_t length = ::listxattr(Native(leftover).constData(), value, sizeof value);
            QVERIFY(length > 0);
            for (const QByteArray &key : QByteArray(value, length).split('\0')) {
                if (key.isEmpty())
                    continue;
                char bytes[64];
                const ssize_t size =
                    ::getxattr(Native(leftover).constData(), key.constData(), bytes, sizeof bytes);
                QVERIFY(size >= 0);
                QCOMPARE(::setxattr(native.constData(), key.constData(), bytes, size_t(size), 0),
                         0);
            }
        } else {
            // A rename keeps the same file with its attributes, so only the name differs from what
            // the killed save left.
            QVERIFY(QFile::rename(leftover, planted));
        }
    } else if (kind == "folder") {
        QVERIFY(dir.mkdir(name));
    } else if (kind == "symbolic link") {
        // A real file stands behind the link, so that removing through the link would show as
        // well.
        QVERIFY(WriteBytes(PathOf("elsewhere"), "keep"));
        QVERIFY(QFile::link("elsewhere", planted));
    } else if (kind == "pipe") {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else {
        QVERIFY(WriteBytes(planted, "keep"));
    }
    // isFile() is false for the pipe and the folder; reading the pipe would wait for a writer.
    const QByteArray before = QFileInfo(planted).isFile() ? ReadBytes(planted) : QByteArray();
    if (kind == "hard link")
        QCOMPARE(::link(native.constData(), Native(PathOf("second name")).constData()), 0);
    if (kind == "other user")
        Own(planted, Nobody, 0600);
    if (kind == "locked") {
        // A flock() lock belongs to this opening of the file, so the save, which has to open it
        // again, cannot get the lock even though it runs in the same process. It is held until the
        // save is over.
        lock = ::open(native.constData(), O_RDONLY);
        QVERIFY(lock >= 0);
        QCOMPARE(::flock(lock, LOCK_EX), 0);
    }

    TMemIniFile ini(settings);
    ini.WriteInteger("Form", "X", 2);
    ini.UpdateFile();
    if (lock >= 0)
        ::close(lock);

    QCOMPARE(ReadBytes(written), Mark + "[Form]\nX=2\n\n");
    QCOMPARE(QFileInfo(settings).isSymLink(), viaLink);
    struct stat info {};
    // lstat() looks at the name itself, so a symbolic link counts as present whatever its target
    // is.
    QCOMPARE(::lstat(native.constData(), &info) != 0, removed);
    if (!removed && QFileInfo(planted).isFile() && kind != "pipe")
        QCOMPARE(ReadBytes(planted), before);
    if (kind == "hard link")
        QCOMPARE(ReadBytes(PathOf("second name")), before);
    // A save that truncated or deleted through the link would have hit this file.
    if (kind == "symbolic link")
        QCOMPARE(ReadBytes(PathOf("elsewhere")), QByteArray("keep"));
    // The mark stays on the temporary files: the file written carries no attribute of it.
    QCOMPARE(::listxattr(Native(written).constData(), nullptr, 0), ssize_t(0));
}

void TestIniFile::saveKilledWhileWritingLeavesNothingOrALeftoverTheNextSaveRemoves_data() {
    QTest::addColumn<TempFileKind>("kind");
    QTest::newRow("an unnamed temporary file") << TempFileKind::Unnamed;
    QTest::newRow("a named temporary file, where there are no unnamed ones") << TempFileKind::Named;
}

// Past its file size limit the child is killed by SIGXFSZ in the middle of writing its
// temporary file. An unnamed one goes with the process; a named one stays, and the next save
// removes it.
void TestIniFile::saveKilledWhileWritingLeavesNothingOrALeftoverTheNextSaveRemoves() {
    QFETCH(TempFileKind, kind);
    const QString path = PathOf("viewer.ini");
    const QByteArray old = Mark + "[Form]\nX=1\n\n";
    QVERIFY(WriteBytes(path, old));
    TMemIniFile ini(path);
    ini.WriteString("Cbb1", "S1", QString(64 * 1024, u'x'));
    // What a complete save of ini gives, spelled out, so that the killed save and the later
    // UpdateFile() aim at the same content.
    const QByteArray bytes =
        Mark + "[Form]\nX=1\n\n[Cbb1]\nS1=" + QByteArray(64 * 1024, 'x') + "\n\n";

    QVERIFY(saveKilledMidway(path, bytes, kind));
    // The kill came while the temporary file was being filled, so the settings file has not been
    // touched yet.
    QCOMPARE(ReadBytes(path), old);
    QStringList leftovers = FilesInDir();
    leftovers.removeOne("viewer.ini");
    // Where the file system has no unnamed files, a save that asks for one is expected to leave a
    // named file behind like the other row, so the probe chooses the branch.
    if (kind == TempFileKind::Unnamed && HasUnnamedFiles(dir_->path())) {
        QCOMPARE(leftovers, QStringList());
    } else {
        QCOMPARE(leftovers.size(), 1);
        QVERIFY2(IsTempNameOf("viewer.ini", leftovers[0]), qPrintable(leftovers[0]));
        // The file was filled exactly to the limit of 4096 bytes before the signal came, which
        // shows that the kill struck during the writing.
        QCOMPARE(QFileInfo(PathOf(leftovers[0])).size(), 4096);
    }

    ini.UpdateFile();
    QCOMPARE(ReadBytes(path), bytes);
    QCOMPARE(FilesInDir(), QStringList("viewer.ini"));
}

void TestIniFile::savesKilledAtRandomMomentsNeverLeaveMixedContent_data() {
    QTest::addColumn<TempFileKind>("kind");
    QTest::newRow("unnamed temporary files") << TempFileKind::Unnamed;
    QTest::newRow("named temporary files") << TempFileKind::Named;
}

// A child saves one whole content after another until it is killed with SIGKILL, at a random
// moment within a few saves' time, a hundred times over. The file always holds one whole
// content; anything else left beside it has the form of the program's temporary files, and
// the next save removes it unless it is still empty.
void TestIniFile::savesKilledAtRandomMomentsNeverLeaveMixedContent() {
    QFETCH(TempFileKind, kind);
    const QString path = PathOf("viewer.ini");
    const QByteArray prefix = Mark + "[Form]\nX=";
    // The number and the letter both come from k: 27 gives "X=27" and a run of b, as 27 % 26 is 1.
    // Whoever reads the number can build the whole content again and spot a piece of another save.
    const auto content = [&prefix](int k) {
        return prefix + QByteArray::number(k) +
               "\n\n[Big]\nv=" + QByteArray(256 * 1024, char('a' + k % 26)) + "\n\n";
    };
    QVERIFY(WriteBytes(path, content(0)));
    // The time of one save, over which the kills are spread.
    QElapsedTimer timer;
    timer.start();
    writeFileSafely(path, content(1), kind);
    // At least 100 microseconds, so that a very quick first save does not squeeze the kills into
    // too short a span.
    const qint64 saveTime = std::max<qint64>(timer.nsecsElapsed(), 100'000);

    QRandomGenerator random(testSeed());
    int leftoversSeen = 0;
    for (int round = 0; round < 100; ++round) {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            try {
                // The first number differs from round to round, and 1 is not among them, so
                // content(1) written at the end of a round is told apart from the child's saves.
                for (int k = 2 + round * 1000;; ++k)
                    writeFileSafely(path, content(k), kind);
            } catch (...) {
            }
            ::_exit(1);
        }
        // Between nothing and three times a save's duration: some kills strike before the first
        // save is done, others in a later one.
        SleepNanoseconds(random.bounded(3 * saveTime));
        // kill() also succeeds on a child that has ended but has not been waited for. Whether it
        // died from the signal is seen only in the status below, where the child's exit with 1
        // after an exception fails the case.
        QCOMPARE(::kill(child, SIGKILL), 0);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "a save failed in the child");

        const QByteArray bytes = ReadBytes(path);
        QVERIFY(bytes.startsWith(prefix));
        // The number runs from the end of the prefix to the next line end. It says which save the
        // file claims to be from, and the comparison below holds it to that.
        const qsizetype end = bytes.indexOf('\n', prefix.size());
        const int k = bytes.mid(prefix.size(), end - prefix.size()).toInt();
        QVERIFY2(bytes == content(k),
                 qPrintable(QStringLiteral("mixed content in round %1").arg(round)));
        QStringList leftovers = FilesInDir();
        leftovers.removeOne("viewer.ini");
        for (const QString &name : leftovers)
            QVERIFY2(IsTempNameOf("viewer.ini", name), qPrintable(name));
        leftoversSeen += int(leftovers.size());

        // A whole save after the kill has to clear away the leftovers, whatever point the child
        // had reached.
        writeFileSafely(path, content(1), kind);
        // A save killed between making its named file and marking it leaves that file empty,
        // and it stays: only a file the program can tell it made goes.
        for (const QString &name : FilesInDir()) {
            if (name == "viewer.ini")
                continue;
            // What remains must be empty. It is deleted by hand so that the next round counts only
            // its own leftovers.
            QCOMPARE(QFileInfo(PathOf(name)).size(), 0);
            QVERIFY(QFile::remove(PathOf(name)));
        }
    }
    // Information only: how many kills leave a file behind depends on timing and on the file
    // system, so no number is demanded.
    qInfo("%d leftovers in 100 killed saves", leftoversSeen);
}

void TestIniFile::foreignBytesAreWrittenBackAsTheyWere_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    // Holds bad bytes in the places where a line can have them: in a value, in a key, in a line
    // without "=", and in a section name. The last value mixes a lone E9 with the valid pair C3
    // A9, so keeping one must not disturb the other.
    const QByteArray foreign = "[Other]\nname=Caf\xE9\n"
                               "\xFF\xFE=run\n"
                               "cut=\xE2\x82\n"
                               "forms=\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\n"
                               "plain line \x80\n"
                               "\n"
                               "[Se\xE7tion \xE9]\n"
                               "k=\xE9 then \xC3\xA9\n\n";
    QTest::newRow("a canonical file comes back byte for byte")
        << Mark + foreign + "[Form]\nX=5\n\n"
        << Mark + foreign + "[Form]\nX=5\n\n";
    // Trimming, the mark, the line ends and the dropped comment are the format's own changes; the
    // E9 in the value passes through them.
    QTest::newRow("only the normalising of the format changes a foreign line")
        << QByteArray("[Other]\r\n  name = Caf\xE9  \r\n; note \xE9\r\n\r\n[Form]\nX=1\n")
        << Mark + "[Other]\nname=Caf\xE9\n\n[Form]\nX=5\n\n";
    QTest::newRow("a key the program writes loses its foreign bytes, its neighbours keep theirs")
        << QByteArray("[Form]\nX=\xE9\xE9\nY=\xE9\n") << Mark + "[Form]\nX=5\nY=\xE9\n\n";
}

// Lines the program does not rewrite keep bytes that are not UTF-8, while the values read show
// one U+FFFD for each run of them.
void TestIniFile::foreignBytesAreWrittenBackAsTheyWere() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QString path = PathOf("viewer.ini");
    QVERIFY(WriteBytes(path, before));
    TMemIniFile ini(path);
    // The last row has no such key. Where it exists, the reader sees U+FFFD although the raw byte
    // is still held for the save.
    if (before.contains("name"))
        QCOMPARE(ini.ReadString("Other", "name", ""), u"Caf\uFFFD"_qs);
    ini.WriteInteger("Form", "X", 5);
    ini.UpdateFile();
    QCOMPARE(ReadBytes(path), after);
    // Saving what was just saved must change nothing, so files do not drift over many runs.
    TMemIniFile again(path);
    again.UpdateFile();
    QCOMPARE(ReadBytes(path), after);
}

// The writer has no limit of its own: a file just under 16 MiB that grows as it is saved is
// written whole, and read back.
void TestIniFile::aLargeFileIsWrittenWholeAndReadBack() {
    const QString path = PathOf("viewer.ini");
    const QByteArray head = "[Form]\nX=5\n[Big]\nv=";
    // The sizes add up to 16,777,210 bytes in the file, 6 below 16 MiB: the head, the filler and
    // one line end.
    QByteArray filler(16'777'210 - head.size() - 1, '\xE9');
    // Each third byte becomes an a, so the filler is a long series of short invalid runs, each of
    // which has to be held and written back.
    for (qsizetype i = 0; i < filler.size(); i += 3)
        filler[i] = 'a';
    QVERIFY(WriteBytes(path, head + filler + '\n'));

    TMemIniFile ini(path);
    QCOMPARE(ini.ReadInteger("Form", "X", 0), 5);
    ini.WriteInteger("Form", "X", -2147483647);
    ini.WriteString("Pan1", "W", "212.5");
    ini.UpdateFile();
    const QByteArray written =
        Mark + "[Form]\nX=-2147483647\n\n[Big]\nv=" + filler + "\n\n[Pan1]\nW=212.5\n\n";
    // Confirms that the added mark, section and longer number really took the content past 16 MiB;
    // otherwise the case would prove nothing.
    QVERIFY(written.size() > 16 * 1024 * 1024);
    QVERIFY(ReadBytes(path) == written);

    TMemIniFile reread(path);
    QCOMPARE(reread.ReadInteger("Form", "X", 0), -2147483647);
    QCOMPARE(reread.ReadString("Pan1", "W", ""), QString("212.5"));
    // The second save starts from a file that is already over 16 MiB, so reading is tried beyond
    // that size too.
    reread.UpdateFile();
    QVERIFY(ReadBytes(path) == written);
}

void TestIniFile::fileNamesComeBackAsTheirBytes_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown"); // as the program reads such a name in a settings value
    QTest::newRow("UTF-8") << QByteArray("/photos/\xE5\x86\x99\xE7\x9C\x9F/\xF0\x9F\x96\xBC")
                           << QString::fromUtf8("/photos/写真/🖼");
    QTest::newRow("Latin-1") << QByteArray("/opt/caf\xE9/viewer") << u"/opt/caf\uFFFD/viewer"_qs;
    QTest::newRow("a cut-off sequence and stray continuation bytes")
        << QByteArray("/a\xE2\x82/\x80\x80"
                      "b")
        << u"/a\uFFFD/\uFFFDb"_qs;
    // ED B3 A9 is the UTF-8 form of the surrogate U+DCE9, which UTF-8 forbids. The dots keep the
    // three runs apart, so each gives one replacement.
    QTest::newRow("overlong forms, surrogates and values past U+10FFFF")
        << QByteArray("\xC0\xAF.\xED\xB3\xA9.\xF4\x90\x80\x80") << u"\uFFFD.\uFFFD.\uFFFD"_qs;
    // 1 to 127 are ASCII and show as themselves, which is what first(0x7F) takes. From 128 up, no
    // byte is followed by one that completes a sequence, so the rest is one run and one U+FFFD.
    // NUL is left out because a file name cannot hold it.
    QByteArray everyByte;
    for (int byte = 1; byte < 256; ++byte)
        everyByte += char(byte);
    QTest::newRow("every byte but NUL")
        << everyByte << QString::fromUtf8(everyByte.first(0x7F)) + u'\uFFFD';
}

// A name read from the system and made into text names the same file when encoded again, and a
// name that is UTF-8 reads as Qt reads it.
void TestIniFile::fileNamesComeBackAsTheirBytes() {
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    const QString text = decodeFileName(name);
    // The text keeps the invalid bytes apart, so encoding it gives the same name back; with U+FFFD
    // in their place different names would fall together.
    QCOMPARE(encodeFileName(text), name);
    // For showing only: once the replacement is made, the bytes of the name cannot be found again.
    QCOMPARE(withReplacementCharacters(text), shown);
    // A name without a replacement is plain UTF-8, and only there can Qt's own decoding be the
    // measure.
    if (!shown.contains(u'\uFFFD'))
        QCOMPARE(text, QFile::decodeName(name));
}

void TestIniFile::anExceptionFailsOnlyTheCaseItEscapesFrom_data() {
    QTest::addColumn<bool>("throws");
    // The rows depend on which process this is. The copy gets the row that throws and one after
    // it; the first process gets a single row that starts the copy.
    if (qEnvironmentVariableIsSet(ChildMarker)) {
        QTest::newRow("an exception escapes") << true;
        QTest::newRow("the next case") << false;
    } else {
        QTest::newRow("in a copy of this program") << false;
    }
}

// In a copy of this program, one case lets the settings object's error escape; the run reports
// that case as failed, with the error's message, and goes on with the next.
void TestIniFile::anExceptionFailsOnlyTheCaseItEscapesFrom() {
    QFETCH(bool, throws);
    // The variable also keeps the copy from starting a copy of itself in turn.
    if (qEnvironmentVariableIsSet(ChildMarker)) {
        // The folder "missing" does not exist, so the save throws EFCreateError and nothing here
        // catches it.
        if (throws)
            TMemIniFile(PathOf("missing/viewer.ini")).UpdateFile();
        return;
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ChildMarker), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Errors and results come in one text, which is then the message of whichever check fails.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Passing the name runs this function alone in the copy, so that the exit code and the output
    // speak of its two rows only.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("anExceptionFailsOnlyTheCaseItEscapesFrom")});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    // Qt Test returns the number of failed cases, so 1 means that exactly one failed. A crash
    // would not be a normal exit.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 1,
             qPrintable(output));
    const QString name = QStringLiteral("TestIniFile::anExceptionFailsOnlyTheCaseItEscapesFrom");
    QVERIFY2(output.contains(QStringLiteral("FAIL!  : %1(an exception escapes) Exception escaped: "
                                            "Cannot create file")
                                 .arg(name)),
             qPrintable(output));
    // The row after the failure has to run and pass, which it could not if the exception had ended
    // the run.
    QVERIFY2(output.contains(QStringLiteral("PASS   : %1(the next case)").arg(name)),
             qPrintable(output));
    // The clean-up at the end was reached as well, so the copy went through its whole course.
    QVERIFY2(output.contains(QStringLiteral("PASS   : TestIniFile::cleanupTestCase()")),
             qPrintable(output));
}

// The case above depends on this main: the copy runs it too, and it must turn an escaped exception
// into a failed case.
QTEST_GUILESS_MAIN_CATCHING_EXCEPTIONS(TestIniFile)
#include "tst_inifile.moc"
