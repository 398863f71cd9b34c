// The temporary file a save writes before it renames it over the settings file: unnamed where
// the file system has such files, locked from the start so that a running save is never taken
// for a leftover, named through its /proc entry, and replaced by a named file where an unnamed
// one cannot be given a name. The cases that take a capability or linkat() away run in a child.
#include "safefilewrite.h"
#include "siblingtempfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QByteArray &path) {
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(int fd, const QByteArray &bytes) {
    return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

// Takes CAP_DAC_READ_SEARCH away from the process, which lets linkat() name an unnamed file by
// its descriptor (AT_EMPTY_PATH): what a user without privileges lacks. Newer kernels let a
// process link a file it opened itself by descriptor as long as its credentials have not
// changed since; this changes them.
bool dropReadSearchCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned bit = 1u << (CAP_DAC_READ_SEARCH % 32);
    data[CAP_DAC_READ_SEARCH / 32].effective &= ~bit;
    data[CAP_DAC_READ_SEARCH / 32].permitted &= ~bit;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Makes every linkat() of the process fail with EPERM, as a system that lets no unnamed file
// be named would (a seccomp filter: it lasts as long as the process).
bool refuseLinks() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{sizeof program / sizeof program[0], program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// Runs body in a child process; its exit status, or -1 when it did not exit.
int inChild(const std::function<int()> &body) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool hasUnnamedFiles(const QByteArray &folder) {
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// What a child reports.
enum Outcome { Done = 0, SetUpFailed = 10, NoFile, NoName, WrongContent, Named, WriteFailed };

} // namespace

class tst_TempFiles : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QByteArray target_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        target_ = QFile::encodeName(dir_.filePath(QStringLiteral("viewer.ini")));
        // Every case here is about unnamed files: a folder without them cannot tell.
        QVERIFY2(hasUnnamedFiles(QFile::encodeName(dir_.path())),
                 "the temporary folder's file system has no unnamed files (O_TMPFILE)");
    }

    // Locked from its creation: once it has a name, the clean-up of a later save sees it held
    // and leaves it alone.
    void anUnnamedFileIsLockedFromItsStart() {
        SiblingTemp temp = createSiblingTemp(target_, 0600, TempFileKind::Unnamed);
        QVERIFY(temp.fd >= 0);
        QVERIFY(temp.name.isEmpty());
        // Another open file of the same file, as another process would hold.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(temp.fd);
        const int other = ::open(self.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), -1);
        QCOMPARE(errno, EWOULDBLOCK);
        ::close(other);

        QVERIFY(nameSiblingTemp(target_, temp));
        removeLeftoverTemps(target_);
        QVERIFY2(QFile::exists(QString::fromLocal8Bit(temp.name)), temp.name.constData());
        ::close(temp.fd);
        removeLeftoverTemps(target_);
        QVERIFY(!QFile::exists(QString::fromLocal8Bit(temp.name)));
    }

    // Named through /proc/self/fd, which any user may: the link must follow that entry to the
    // file, since the entry itself cannot be linked; without the capability to link by
    // descriptor there is no other way.
    void anUnnamedFileIsNamedWithoutPrivileges() {
        QCOMPARE(inChild([this] {
                     SiblingTemp temp = createSiblingTemp(target_, 0600, TempFileKind::Unnamed);
                     if (temp.fd < 0 || !temp.name.isEmpty())
                         return int(NoFile);
                     if (!dropReadSearchCapability())
                         return int(SetUpFailed);
                     if (!writeAll(temp.fd, "written unnamed"))
                         return int(NoFile);
                     if (!nameSiblingTemp(target_, temp))
                         return int(NoName);
                     const bool same = readAll(temp.name) == "written unnamed";
                     ::unlink(temp.name.constData());
                     return int(same ? Done : WrongContent);
                 }),
                 int(Done));
    }

    // Where an unnamed file cannot be named at all, the save writes a named temporary file
    // instead, and succeeds all the same.
    void aSaveFallsBackToANamedFileWhereTheUnnamedCannotBeNamed() {
        QCOMPARE(inChild([this] {
                     if (!refuseLinks())
                         return int(SetUpFailed);
                     // The case itself: an unnamed file is made but cannot be named.
                     SiblingTemp probe = createSiblingTemp(target_, 0600, TempFileKind::Unnamed);
                     if (probe.fd < 0 || !probe.name.isEmpty())
                         return int(NoFile);
                     if (nameSiblingTemp(target_, probe))
                         return int(Named);
                     ::close(probe.fd);
                     try {
                         writeFileSafely(QString::fromLocal8Bit(target_), "[Form]\nX=1\n");
                     } catch (...) {
                         return int(WriteFailed);
                     }
                     return int(readAll(target_) == "[Form]\nX=1\n" ? Done : WrongContent);
                 }),
                 int(Done));
        QCOMPARE(readAll(target_), QByteArray("[Form]\nX=1\n"));
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList(QStringLiteral("viewer.ini")));
    }
};

QTEST_GUILESS_MAIN(tst_TempFiles)
#include "tst_tempfiles.moc"
