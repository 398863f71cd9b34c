/*
 * Starts a separate loader program on the corpus and checks what reaches its standard error. One
 * helper prepares the child's environment, runs it to its end and returns the printed text; the
 * tests differ in the logging rules and extra arguments they pass to it. Without rules the text
 * must be empty, yet a programming error must still show, and rules that enable a category must
 * bring its messages back.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Standard error of a child process that loads every corpus file through the decode path.
class tst_QuietStderr : public QObject {
    Q_OBJECT

    QTemporaryDir runtime_; // the child's XDG_RUNTIME_DIR, so that Qt has nothing to say about it

    QString stderrOfLoader(const QString &rules, const QStringList &extraArguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Settings inherited from the caller's shell could silence or add messages, and a custom
        // pattern could drop the category prefix that the expected texts begin with.
        for (const char *name : {"QT_LOGGING_RULES", "QT_LOGGING_CONF", "QT_MESSAGE_PATTERN"})
            environment.remove(QString::fromLatin1(name));
        if (!rules.isEmpty())
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        QProcess loader;
        loader.setProcessEnvironment(environment);
        loader.start(QStringLiteral(CORPUS_LOADER_PROGRAM),
                     QStringList{QStringLiteral(CORPUS_DIR)} + extraArguments);
        // The limit is 300000 ms, five minutes for the whole corpus. A failed run returns a
        // sentence instead of the bare output, so a comparison with an exact text fails and shows
        // the exit code and what was printed.
        if (!loader.waitForFinished(300000) || loader.exitStatus() != QProcess::NormalExit ||
            loader.exitCode() != 0)
            return QStringLiteral("the loader did not finish cleanly (exit code %1): %2")
                .arg(loader.exitCode())
                .arg(QString::fromUtf8(loader.readAllStandardError()));
        return QString::fromUtf8(loader.readAllStandardError());
    }

private slots:
    void initTestCase() {
        QVERIFY(runtime_.isValid());
        // Qt warns about a runtime directory that others can access, and such a warning would
        // count as output of the loader.
        QVERIFY(QFile::setPermissions(runtime_.path(), QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner));
        QVERIFY2(QFile::exists(QStringLiteral(CORPUS_DIR "/MANIFEST.tsv")),
                 "the corpus (" CORPUS_DIR ") is missing");
    }

    void loadingTheCorpusPrintsNothing() { QCOMPARE(stderrOfLoader(QString(), {}), QString()); }

    void aProgrammingErrorStillPrints() {
        // The whole output is compared, so one further line from a decoder fails this too.
        QCOMPARE(stderrOfLoader(QString(), {QStringLiteral("--programming-error")}),
                 QStringLiteral("QImage::pixel: coordinate (5,5) out of range\n"));
    }

    void theLoggingRulesBringDecoderMessagesBack_data() {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Qt's image I/O with libpng's errors")
            << QStringLiteral("qt.gui.imageio*=true")
            << QStringList{"qt.gui.imageio: libpng error: "};
        QTest::newRow("Qt's colour profiles")
            << QStringLiteral("qt.gui.icc=true") << QStringList{"qt.gui.icc: "};
        QTest::newRow("libjpeg, libtiff and OpenJPEG under our readers")
            << QStringLiteral("imageviewer.decoder.*=true")
            << QStringList{"imageviewer.decoder.libjpeg: Corrupt JPEG",
                           "imageviewer.decoder.libtiff: TIFFReadDirectory: ",
                           "imageviewer.decoder.openjpeg: "};
    }
    void theLoggingRulesBringDecoderMessagesBack() {
        QFETCH(QString, rules);
        QFETCH(QStringList, expected);
        const QString printed = stderrOfLoader(rules, {});
        for (const QString &message : expected)
            QVERIFY2(printed.contains(message), qPrintable(message + QStringLiteral(" missing")));
    }
};

QTEST_GUILESS_MAIN(tst_QuietStderr)
#include "tst_quietstderr.moc"
