// The safe write on file systems that refuse what ext4 allows, as a FUSE vfat mount does (fchmod
// fails with ENOSYS, ftruncate to the size a file already has with EPERM) and as one without
// extended attributes does (ENOTSUP). This machine's file systems allow all of it, tmpfs
// included, so the refusals are made at the C library's edge: this program defines the calls
// itself, and the writer, linked into it, calls these, which pass on to the C library's own
// unless a test asks for the refusal.
#include "exceptions.h"
#include "filenameencoding.h"
#include "killedsave.h"
#include "safefilewrite.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
struct Refusals {
    int fchmod = 0;                // errno of every fchmod
    bool sameSizeTruncate = false; // ftruncate to the present size fails with EPERM
    bool anyTruncate = false;      // every ftruncate fails with EPERM
    bool xattrs = false;           // every extended attribute call fails with ENOTSUP
} refuse;

template <typename F> F next(const char *name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int refusedAttributes() {
    errno = ENOTSUP;
    return -1;
}
} // namespace

extern "C" {
int fchmod(int fd, mode_t mode) noexcept {
    if (refuse.fchmod != 0) {
        errno = refuse.fchmod;
        return -1;
    }
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    return real(fd, mode);
}
int ftruncate(int fd, off_t length) noexcept {
    struct stat info {};
    if (refuse.anyTruncate ||
        (refuse.sameSizeTruncate && ::fstat(fd, &info) == 0 && info.st_size == length)) {
        errno = EPERM;
        return -1;
    }
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    return real(fd, length);
}
int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) noexcept {
    static const auto real =
        next<int (*)(int, const char *, const void *, size_t, int)>("fsetxattr");
    return refuse.xattrs ? refusedAttributes() : real(fd, name, value, size, flags);
}
ssize_t fgetxattr(int fd, const char *name, void *value, size_t size) noexcept {
    static const auto real = next<ssize_t (*)(int, const char *, void *, size_t)>("fgetxattr");
    return refuse.xattrs ? refusedAttributes() : real(fd, name, value, size);
}
ssize_t getxattr(const char *path, const char *name, void *value, size_t size) noexcept {
    static const auto real =
        next<ssize_t (*)(const char *, const char *, void *, size_t)>("getxattr");
    return refuse.xattrs ? refusedAttributes() : real(path, name, value, size);
}
ssize_t flistxattr(int fd, char *list, size_t size) noexcept {
    static const auto real = next<ssize_t (*)(int, char *, size_t)>("flistxattr");
    return refuse.xattrs ? refusedAttributes() : real(fd, list, size);
}
ssize_t listxattr(const char *path, char *list, size_t size) noexcept {
    static const auto real = next<ssize_t (*)(const char *, char *, size_t)>("listxattr");
    return refuse.xattrs ? refusedAttributes() : real(path, list, size);
}
int fremovexattr(int fd, const char *name) noexcept {
    static const auto real = next<int (*)(int, const char *)>("fremovexattr");
    return refuse.xattrs ? refusedAttributes() : real(fd, name);
}
}

namespace {
QByteArray readBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

[[nodiscard]] bool writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct stat statOf(const QString &path) {
    struct stat info {};
    ::stat(encodeFileName(path).constData(), &info);
    return info;
}
} // namespace

class tst_RefusingFileSystems : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    QString path() const { return dir_->filePath(QStringLiteral("viewer.ini")); }

private slots:
    void init() {
        refuse = Refusals();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void cleanup() { refuse = Refusals(); }

    void aRefusedCallCountsOnlyWhenTheResultIsWrong_data() {
        QTest::addColumn<int>("mode");          // of the existing file
        QTest::addColumn<bool>("secondLink");   // which keeps the save from replacing the file
        QTest::addColumn<QByteArray>("before"); // its content
        QTest::addColumn<bool>("replaced");     // by a new file, not written in place
        QTest::addColumn<bool>("fails");

        const QByteArray shorter("[Form]\nX=1\n");
        const QByteArray longer("[Form]\nX=1\nY=2\nW=300\nH=200\n\n[Pan1]\nW=150\n\n");
        // The new file is made with mode 0600: where the existing one has it too, fchmod had
        // nothing to change.
        QTest::newRow("fchmod refused where the new file has the mode all the same")
            << 0600 << false << shorter << true << false;
        QTest::newRow("fchmod refused where the mode would be wrong: written in place")
            << 0644 << false << shorter << false << false;
        QTest::newRow("ftruncate to the size already reached refused, in place")
            << 0644 << true << shorter << false << false;
        QTest::newRow("ftruncate refused where the file must shrink: a real failure")
            << 0644 << true << longer + longer << false << true;
    }
    // As a FUSE vfat mount refuses them: a refused fchmod or ftruncate that leaves the file
    // as it should be is no failure, and the save goes the way that works there; one that
    // leaves it wrong is reported.
    void aRefusedCallCountsOnlyWhenTheResultIsWrong() {
        QFETCH(int, mode);
        QFETCH(bool, secondLink);
        QFETCH(QByteArray, before);
        QFETCH(bool, replaced);
        QFETCH(bool, fails);
        QVERIFY(writeBytes(path(), before));
        QCOMPARE(::chmod(encodeFileName(path()).constData(), mode_t(mode)), 0);
        if (secondLink)
            QCOMPARE(::link(encodeFileName(path()).constData(),
                            encodeFileName(dir_->filePath(QStringLiteral("second"))).constData()),
                     0);
        const ino_t inode = statOf(path()).st_ino;
        const QByteArray bytes("[Form]\nX=1\nY=2\nW=300\nH=200\n\n[Pan1]\nW=150\n\n");

        refuse.fchmod = ENOSYS;
        refuse.sameSizeTruncate = true;
        refuse.anyTruncate = fails;
        bool failed = false;
        try {
            writeFileSafely(path(), bytes);
        } catch (const EFCreateError &) {
            failed = true;
        }
        refuse = Refusals();
        QCOMPARE(failed, fails);
        if (fails)
            return;
        QCOMPARE(readBytes(path()), bytes);
        QCOMPARE(statOf(path()).st_ino != inode, replaced);
        QCOMPARE(int(statOf(path()).st_mode & 07777), mode);
    }

    // Without extended attributes a save cannot mark its temporary file: the file of a save
    // killed midway stays beside the settings file for good, and saves still succeed.
    void withoutExtendedAttributesLeftoversStay() {
        refuse.xattrs = true;
        QVERIFY(writeBytes(path(), "[Form]\nX=1\n"));
        QVERIFY(saveKilledMidway(path(), QByteArray(64 * 1024, 'x'), TempFileKind::Named));
        const auto files = [this] {
            return QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        };
        const QStringList leftBehind = files();
        QCOMPARE(leftBehind.size(), 2);

        for (const TempFileKind kind : {TempFileKind::Named, TempFileKind::Unnamed}) {
            writeFileSafely(path(), "[Form]\nX=2\n", kind);
            QCOMPARE(readBytes(path()), QByteArray("[Form]\nX=2\n"));
            QCOMPARE(files(), leftBehind);
        }
    }
};

QTEST_GUILESS_MAIN(tst_RefusingFileSystems)
#include "tst_refusingfilesystems.moc"
