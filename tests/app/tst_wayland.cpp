// The window on Qt's Wayland platform, in a headless Weston of its own: a Wayland client
// cannot place its window and reads its position as 0, 0, so the position stored in the
// settings file must come back at close as it was read, while the size is the window's.
#include "viewertest.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawnp, so Weston inherits the variables the constructor has set by then;
// XDG_RUNTIME_DIR decides where it puts its socket.
extern char **environ;

namespace {
const char *const SocketName = "wayland-imageviewer-test";

// A headless Weston on a runtime folder of its own, for the life of the test program; Qt's
// Wayland platform is told to use it.
class Compositor {
public:
    // Every failure returns early with ready_ still false, which main() checks before it creates
    // the application.
    Compositor() {
        // The XDG rules want a runtime folder that only its owner can use, mode 0700.
        if (!runtime_.isValid() ||
            !QFile::setPermissions(runtime_.path(), QFileDevice::ReadOwner |
                                                        QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner))
            return;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        qputenv("WAYLAND_DISPLAY", SocketName);
        qputenv("QT_QPA_PLATFORM", "wayland");
        qunsetenv("DISPLAY");
        const QByteArray socket = QByteArray("--socket=") + SocketName;
        const QByteArray log = QFile::encodeName(runtime_.filePath(QStringLiteral("weston.log")));
        const QByteArray logOption = "--log=" + log;
        char *argv[] = {const_cast<char *>("weston"),
                        const_cast<char *>("--backend=headless-backend.so"),
                        const_cast<char *>(socket.constData()),
                        const_cast<char *>("--idle-time=0"),
                        const_cast<char *>(logOption.constData()),
                        nullptr};
        // A failed spawn leaves pid_ unspecified, so it is put back to 0 and the destructor has no
        // process to signal.
        if (posix_spawnp(&pid_, "weston", nullptr, nullptr, argv, environ) != 0) {
            pid_ = 0;
            return;
        }
        // As long as Weston runs: a busy machine only makes it slower to open its socket.
        const QString path = runtime_.filePath(QString::fromLatin1(SocketName));
        // There is no time limit: the loop ends when the socket file appears or when Weston exits.
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended; that
        // call also reaps it, so pid_ must be cleared lest the destructor signal a reused pid.
        while (!QFileInfo::exists(path)) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return;
            }
            ::usleep(50000);
        }
        ready_ = true;
    }
    // Waiting after SIGTERM means Weston has gone before runtime_, destroyed after this body,
    // removes the folder with its socket and log.
    ~Compositor() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Compositor(const Compositor &) = delete;
    Compositor &operator=(const Compositor &) = delete;

    bool ready() const { return ready_; }

private:
    QTemporaryDir runtime_;
    pid_t pid_ = 0;
    bool ready_ = false;
};

// UTF-8 with a byte order mark, then one [Form] section: 123, 77, 400, 300 gives the lines X=123,
// Y=77, W=400 and H=300.
QByteArray settingsFile(int x, int y, int w, int h) {
    return QByteArray("\xEF\xBB\xBF") + QStringLiteral("[Form]\nX=%1\nY=%2\nW=%3\nH=%4\n\n")
                                            .arg(x)
                                            .arg(y)
                                            .arg(w)
                                            .arg(h)
                                            .toUtf8();
}

// Takes the first line that starts with "key="; a missing key gives -1, a value that no row or
// size here expects.
int intValue(const QString &ini, const QString &key) {
    for (const QString &line : ini.split(u'\n'))
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1).toInt();
    return -1;
}
} // namespace

class tst_Wayland : public QObject {
    Q_OBJECT

    QTemporaryDir exe_;

private slots:
    // On another platform the window could be placed for real, and the test below would prove
    // nothing about Wayland.
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland")); }

    void theStoredPositionComesBackAtClose_data() {
        QTest::addColumn<QPoint>("position");
        QTest::newRow("a position inside the screen") << QPoint(123, 77);
        QTest::newRow("the origin") << QPoint(0, 0);
        QTest::newRow("a position off every screen") << QPoint(-5000, 9000);
    }
    void theStoredPositionComesBackAtClose() {
        QFETCH(QPoint, position);
        const QString ini = exe_.filePath(QStringLiteral("imageviewer.ini"));
        QFile file(ini);
        // The rows share one settings file, so Truncate clears what the previous row's session
        // wrote.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(settingsFile(position.x(), position.y(), 400, 300));
        file.close();

        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        QVERIFY(form->Widget()->isVisible());
        QCOMPARE(QPoint(form->Left(), form->Top()), position);
        // Differs from the 400 in the file, so finding W=420 later proves that closing rewrote it
        // and that X and Y are not just the test's own input.
        form->SetWidth(420);
        form->Close();
        QTRY_VERIFY(Application->Terminated());

        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(file.readAll());
        QCOMPARE(
            QPoint(intValue(written, QStringLiteral("X")), intValue(written, QStringLiteral("Y"))),
            position);
        QCOMPARE(intValue(written, QStringLiteral("W")), 420);
    }
};

int main(int argc, char **argv) {
    // Comes before the application because Qt picks its platform from the environment at
    // construction, and so is destroyed after it, keeping the display alive until the application
    // is gone.
    const Compositor compositor;
    if (!compositor.ready()) {
        std::fprintf(stderr, "FAIL: weston did not start (Debian: weston)\n");
        return 1;
    }
    TApplication application(argc, argv);
    application.Initialize();
    tst_Wayland test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wayland.moc"
