// The real program started without a display it can open: Qt would abort it, so it must end
// as any failed start-up does, with the start-up report, one line on standard error, and exit
// status 1.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs one check over a table of environments; each row differs in three variables and in the
// message that standard error must contain.
class tst_Startup : public QObject {
    Q_OBJECT

private slots:
    // A null string in the first three columns leaves that variable unset for the child process,
    // because the test inserts a variable only when its column is not empty.
    void withoutADisplayTheProgramFailsWithStatusOne_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("message");
        const QString noSession =
            QStringLiteral("No graphical session: the viewer needs a display");
        QTest::newRow("no display named at all")
            << QString() << QString() << QString() << noSession;
        QTest::newRow("the X11 platform asked for, no display named")
            << QStringLiteral("xcb") << QString() << QString() << noSession;
        // No X server listens on a display number this high.
        QTest::newRow("a display that nothing serves")
            << QString() << QStringLiteral(":7391") << QString()
            << QStringLiteral("Cannot open the display \":7391\"");
        QTest::newRow("a Wayland socket that nothing serves, no X display")
            << QString() << QString() << QStringLiteral("wayland-none")
            << QStringLiteral("Cannot reach the Wayland compositor \"wayland-none\"");
        QTest::newRow("the Wayland platform asked for, no compositor")
            << QStringLiteral("wayland") << QString() << QStringLiteral("wayland-none")
            << QStringLiteral("Cannot reach the Wayland compositor \"wayland-none\"");
        QTest::newRow("neither the X display nor the Wayland socket answers")
            << QString() << QStringLiteral(":7391") << QStringLiteral("wayland-none")
            << QStringLiteral("Cannot open the display \":7391\" nor reach the Wayland compositor "
                              "\"wayland-none\"");
    }
    void withoutADisplayTheProgramFailsWithStatusOne() {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(QString, message);
        // An X server for display 7391 would keep its socket at this path. If one is there, the
        // rows that name ":7391" would no longer describe a display that nothing serves.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X7391")));
        // A copy of the program, so that nothing can appear beside the build's.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = folder.filePath(QStringLiteral("imageviewer"));
        QVERIFY(QFile::copy(QStringLiteral(IMAGEVIEWER_PROGRAM), program));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The rest of the environment is inherited, but these three go first, so that the tester's
        // own session cannot give the program a display that the row does not name.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        if (!wayland.isEmpty())
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);
        // With the home folder here too, whatever the program writes there turns up in the folder
        // listing at the end.
        environment.insert(QStringLiteral("HOME"), folder.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, {});
        QVERIFY(process.waitForFinished(30000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // An abort by Qt would be reported as CrashExit, and the exit code means nothing after a
        // crash, so the status is compared first.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains(message), qPrintable(err));
        // One newline in all, and that one at the end, means exactly one complete line.
        QVERIFY2(err.count(u'\n') == 1 && err.endsWith(u'\n'), qPrintable(err));
        // The report alone: nothing from Qt's platform plugins.
        QVERIFY2(!err.contains(QStringLiteral("qt.qpa")) && !err.contains(QStringLiteral("plugin")),
                 qPrintable(err));
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), QString());
        // Hidden entries are listed as well, so a settings or log file of either kind makes the
        // comparison fail.
        QCOMPARE(
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({QStringLiteral("imageviewer")}));
    }
};

// The test itself runs on a QCoreApplication, so it needs no display either.
QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
