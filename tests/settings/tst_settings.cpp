/*
 * Checks that the viewer's settings file is read at start and written at close: window place and
 * size, panel width and folder history. A test usually writes the bytes of a settings file into a
 * temporary folder, starts a ViewerSession whose executable "lies" there, looks at the form's
 * controls, closes it and compares the bytes left on disk. Most of the rows cover odd input:
 * broken numbers, other encodings, files or folders that cannot be read or written, and sizes no
 * screen can show. Error reports are modal, so a ReportCollector has to exist before the close
 * that may raise one. Cases that need another locale or scale factor run again in a child copy of
 * the program.
 */
#include "environmentscope.h"
#include "filepermissionscope.h"
#include "viewertest.h"

#include "desktoparea.h"
#include "inifile.h"

#include <QBuffer>
#include <QComboBox>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWindow>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The UTF-8 byte order mark. A save starts with it even when the file read had none, unless that
// file was UTF-16.
const QByteArray Bom = "\xEF\xBB\xBF";
// The value given to HOME, so the folder box's second fixed entry is the same on every machine.
const QString Home = QStringLiteral("/home/tester");
// Set in the copy of this program that runs the comma-locale case.
const char ChildMarker[] = "TST_SETTINGS_CHILD";

// Replaces what the file held. False means that it could not be opened or took fewer bytes than
// given, so a test does not go on with half a file.
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that is missing or cannot be opened reads as empty, so comparing with expected text fails
// rather than passing unnoticed.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the mark FF FE and then each 16-bit unit, low byte first: 写, U+5199, becomes 99 51. A
// character outside the first 65536 is two units in a QString and comes out as its surrogate pair.
QByteArray utf16le(const QString &text) {
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text)
        bytes.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    return bytes;
}

// The section lines that a close writes for a window left as it started without a file.
const QByteArray DefaultForm = "X=0\nY=0\nW=320\nH=240\n";

// Every error report that comes up while it lives, each dismissed with its OK button.
class ReportCollector {
public:
    // A modal report keeps its caller waiting in an event loop of its own. The timer fires inside
    // that loop and presses OK, so a test that closes a window does not hang on the report. The
    // collector must therefore be made before the step that may raise one.
    ReportCollector() {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // A box already hidden has been dealt with; passing over it keeps one report from
            // being counted twice.
            if (!box || box->isHidden())
                return;
            // The text is taken before the click, since the click lets the box's owner go on and
            // perhaps destroy it.
            texts << box->text();
            box->button(QMessageBox::Ok)->click();
        });
        poll_.start();
    }
    // The texts in the order the reports came up; an empty list shows that nothing was reported.
    QStringList texts;

private:
    QTimer poll_;
};

// Runs one test case (a function, and a row of its data when given) in a copy of this program
// with ChildMarker and the given variables set, started through launcher when one is given.
void passesInChild(const QString &function, const QString &row,
                   const QList<std::pair<QString, QString>> &variables,
                   const QStringList &launcher = {}) {
    // The QVERIFY checks here record a failure in the calling test but return only from this
    // helper, so a caller should do nothing after it that relies on success.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : variables)
        environment.insert(name, value);
    // Inserted after the given variables, so none of them can take the marker away. Without it the
    // child would take the parent's branch and start a child again.
    environment.insert(QString::fromLatin1(ChildMarker), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Joins the error output to the test log, so the message of a failed check below shows both.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Qt Test takes one row as "function:row"; without a row the name alone runs the whole
    // function.
    const QString testCase = row.isEmpty() ? function : function + u':' + row;
    QStringList arguments = launcher;
    arguments << QCoreApplication::applicationFilePath() << testCase;
    // The first entry is the program to start: the launcher when there is one, else this
    // executable with the test case as its argument.
    child.start(arguments.takeFirst(), arguments);
    QVERIFY(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(output));
    // An exit code of 0 is not enough, as a skipped test gives it too. The log must hold the line
    // for this very case, such as "PASS   : tst_Settings::name(row)", with empty brackets when
    // there is no row.
    const QString passed = QStringLiteral("PASS   : tst_Settings::%1(%2)").arg(function, row);
    QVERIFY2(output.contains(passed), qPrintable(output));
}

// Closes the window through its real close path and waits until the program has ended.
[[nodiscard]] bool closeAndWait(TForm1 *form) {
    // Close may put off the end of the program to the event loop, so the loop is run until
    // Terminated holds. False means that this did not happen within qWaitFor's default time.
    form->Close();
    return QTest::qWaitFor([] { return Application->Terminated(); });
}

// Makes a folder or a file one that this thread may not write, root included, and undoes it
// when done.
class Unwritable {
public:
    // Mode 0555 keeps reading and, for a folder, entering it possible, so start-up can still read
    // a locked settings file. ok() must be checked: a lock that failed would let a save succeed
    // and the test mean nothing.
    explicit Unwritable(const QString &path) : path_(QFile::encodeName(path)) {
        ok_ = permissions_.ok() && ::chmod(path_.constData(), 0555) == 0;
    }
    ~Unwritable() {
        // Restores 0755 whatever the mode was before, so the temporary folder can be removed
        // afterwards.
        if (ok_)
            ::chmod(path_.constData(), 0755);
    }
    // A copy's destructor would give the write permission back while the first object still
    // counted on it.
    Unwritable(const Unwritable &) = delete;
    Unwritable &operator=(const Unwritable &) = delete;
    bool ok() const { return ok_; }

private:
    QByteArray path_;
    // As a member it is in force before the constructor's chmod and is released only after the
    // destructor has restored the mode.
    FilePermissionScope permissions_;
    bool ok_ = false;
};

// Whether the widget shows whole inside the window's client area.
bool shownWhole(const QWidget *widget, const QWidget *window) {
    // The widget's rectangle is moved into the window's coordinates first, as its own position is
    // relative to its parent. A widget of no width or height is turned down, since it can count as
    // visible with nothing to see.
    const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return widget->isVisible() && !inWindow.isEmpty() && window->rect().contains(inWindow);
}

// The side panel's open button, folder box and file list, all within reach.
bool panelShown(TForm1 *form) {
    // The splitter is asked for too: if it lay outside the window, the panel could not be resized
    // with the mouse.
    const QWidget *window = form->Widget();
    return shownWhole(form->Button1->Widget(), window) &&
           shownWhole(form->ComboBox1->Widget(), window) &&
           shownWhole(form->ListBox1->Widget(), window) &&
           shownWhole(form->Splitter1->Widget(), window);
}
} // namespace

// Qt Test calls init before every test function and every data row, so each starts with an empty
// executable's folder and no settings file. Two sessions inside one test share that folder, which
// is how a restart is played.
class tst_Settings : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> exe_; // where the executable "lies", with its settings file
    // Held for as long as the test object, so it is in force for each session and is passed on to
    // child copies.
    EnvironmentScope homeVariable_{"HOME", Home.toUtf8()};

    QString exeFolder() const { return exe_->path(); }
    QString iniPath() const { return exe_->filePath(QStringLiteral("imageviewer.ini")); }
    // The entries the folder box shows after the history: the executable's folder with a closing
    // slash, then the home folder without one. They are not saved as history.
    QStringList fixedEntries() const { return {exeFolder() + u'/', Home}; }

private slots:
    void init() {
        // Replacing the pointer deletes the previous row's folder with all it held.
        exe_ = std::make_unique<QTemporaryDir>();
        QVERIFY(exe_->isValid());
    }

    void freshStartWritesTheFileAndTheNextStartRestoresIt_data() {
        QTest::addColumn<float>("panel");
        QTest::addColumn<QByteArray>("panelText");
        // The second width has no exact binary form: the single nearest to 123.4 is
        // 123.40000152587890625, written with 15 significant digits as 123.400001525879. Reading
        // that back must give the same single again.
        QTest::newRow("a fractional panel width") << 212.5f << QByteArray("212.5");
        QTest::newRow("a panel width without a short decimal form")
            << 123.4f << QByteArray("123.400001525879");
    }
    void freshStartWritesTheFileAndTheNextStartRestoresIt() {
        QFETCH(float, panel);
        QFETCH(QByteArray, panelText);
        const QStringList history = {QStringLiteral("/photos/trips/"),
                                     QStringLiteral("  /spaced at both ends/  "),
                                     QStringLiteral("/said \"cheese\"/")};
        {
            // The block ends the first session before the file is read and the second one starts.
            ViewerSession session(exeFolder());
            TForm1 *form = session.form;
            form->SetLeft(120);
            form->SetTop(64);
            form->SetWidth(700);
            form->SetHeight(500);
            form->Panel1->SetWidth(panel);
            // Inserted from the top, the history comes before the two fixed entries, so the box
            // holds five while the file must count three.
            for (int k = 0; k < history.size(); ++k)
                form->ComboBox1->Items().Insert(k, history[k]);
            // The key press reaches the form's shortcut only in an active window.
            QVERIFY(QTest::qWaitForWindowActive(form->Widget()));
            QTest::keyClick(form->Widget(), Qt::Key_W, Qt::ControlModifier);
            QTRY_VERIFY(Application->Terminated());
        }
        const QByteArray formSection = "[Form]\nX=120\nY=64\nW=700\nH=500\n\n";
        const QByteArray panelSection = "[Pan1]\nW=" + panelText + "\n\n";
        // Each folder is written between an added pair of quotes, with inner quotes left as they
        // are. The outer pair keeps the spaces at both ends, which would otherwise be trimmed on
        // reading.
        const QByteArray historySection = "[Cbb1]\nN=3\n"
                                          "S1=\"/photos/trips/\"\n"
                                          "S2=\"  /spaced at both ends/  \"\n"
                                          "S3=\"/said \"cheese\"/\"\n\n";
        QCOMPARE(readFile(iniPath()), Bom + formSection + panelSection + historySection);

        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QCOMPARE(form->Left(), 120);
        QCOMPARE(form->Top(), 64);
        QCOMPARE(form->Width(), 700);
        QCOMPARE(form->Height(), 500);
        QCOMPARE(form->Panel1->Width(), panel);
        QCOMPARE(form->ComboBox1->Items().ToStringList(), history + fixedEntries());
        // Restoring the history must not choose an entry; this is checked both in the form's
        // control and in the Qt widget behind it, which could differ.
        QCOMPARE(form->ComboBox1->ItemIndex(), -1);
        QCOMPARE(static_cast<QComboBox *>(form->ComboBox1->Widget())->currentIndex(), -1);
    }

    void startUpReadsTheFileAndLeavesItAsItWas_data() {
        // The file's bytes, then what the form must show. Keys a row leaves out give the defaults:
        // left 0, width 320, panel 150, no history.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("width");
        QTest::addColumn<float>("panel");
        QTest::addColumn<QStringList>("history");
        const QStringList none;
        QTest::newRow("section and key names in any case, spaces around the equals sign")
            << QByteArray("[form]\nx = 40\n") << 40 << 320 << 150.f << none;
        // X=99 stands before any header and the panel's 300 is in a comment, so neither counts. A
        // blank line does not end a section: X=7 still belongs to [Form].
        QTest::newRow("comments, blank lines and lines before the first header are read past")
            << QByteArray("X=99\n; first\n\n[Form]\n; second\n\nX=7\n[Pan1]\n;W=300\nW=180\n") << 7
            << 320 << 180.f << none;
        // 0x200 is 2 * 256 = 512; the next row writes the same number with a dollar sign.
        QTest::newRow("a width in hexadecimal with 0x")
            << QByteArray("[Form]\nW=0x200\n") << 0 << 512 << 150.f << none;
        QTest::newRow("a width in hexadecimal with $")
            << QByteArray("[Form]\nW=$200\n") << 0 << 512 << 150.f << none;
        // The whole value must be a number. Reading just the leading digits would give 12, not the
        // default.
        QTest::newRow("a width with a unit gives the default")
            << QByteArray("[Form]\nW=12px\n") << 0 << 320 << 150.f << none;
        QTest::newRow("an empty panel width gives the default")
            << QByteArray("[Pan1]\nW=\n") << 0 << 320 << 150.f << none;
        QTest::newRow("a panel width that is no number gives the default")
            << QByteArray("[Pan1]\nW=wide\n") << 0 << 320 << 150.f << none;

        // The same three keys serve the next rows, where only the count changes what is restored.
        const QByteArray threeEntries = "S1=\"/one/\"\nS2=\"/two/\"\nS3=\"/three/\"\n";
        const QStringList three = {"/one/", "/two/", "/three/"};
        QTest::newRow("no count, no history")
            << "[Cbb1]\n" + threeEntries << 0 << 320 << 150.f << none;
        QTest::newRow("a count of 0, no history")
            << "[Cbb1]\nN=0\n" + threeEntries << 0 << 320 << 150.f << none;
        QTest::newRow("a negative count, no history")
            << "[Cbb1]\nN=-3\n" + threeEntries << 0 << 320 << 150.f << none;
        QTest::newRow("a count smaller than the keys present restores only that many")
            << "[Cbb1]\nN=2\n" + threeEntries << 0 << 320 << 150.f
            << QStringList({"/one/", "/two/"});
        // The count is far above the keys present and must do no harm. The file lists S3 first,
        // yet /three/ comes last, so the numbers set the order and not the lines.
        QTest::newRow("the largest count restores the keys present, in order of their numbers")
            << QByteArray("[Cbb1]\nN=2147483647\nS3=\"/three/\"\nS1=\"/one/\"\nS2=\"/two/\"\n") << 0
            << 320 << 150.f << three;
        QTest::newRow("a missing entry is skipped")
            << QByteArray("[Cbb1]\nN=3\nS1=\"/one/\"\nS3=\"/three/\"\n") << 0 << 320 << 150.f
            << QStringList({"/one/", "/three/"});
        QTest::newRow("an empty entry is skipped")
            << QByteArray("[Cbb1]\nN=3\nS1=\"/one/\"\nS2=\nS3=\"/three/\"\n") << 0 << 320 << 150.f
            << QStringList({"/one/", "/three/"});
        // A value that opens with a quote loses its first and last characters, whatever the last
        // one is: "/half/ gives /half. A lone quote leaves nothing and is skipped like an empty
        // entry.
        QTest::newRow("quotes: none, a single one, only an opening one")
            << QByteArray("[Cbb1]\nN=3\nS1=/bare/\nS2=\"\nS3=\"/half/\n") << 0 << 320 << 150.f
            << QStringList({"/bare/", "/half"});
        // Duplicates are not merged, so the home folder then stands in the box twice: once as
        // history, once as a fixed entry.
        QTest::newRow("an entry equal to a fixed entry stays a history entry")
            << QByteArray("[Cbb1]\nN=1\nS1=\"/home/tester\"\n") << 0 << 320 << 150.f
            << QStringList({Home});
    }
    void startUpReadsTheFileAndLeavesItAsItWas() {
        QFETCH(QByteArray, file);
        QFETCH(int, left);
        QFETCH(int, width);
        QFETCH(float, panel);
        QFETCH(QStringList, history);
        QVERIFY(writeFile(iniPath(), file));
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QCOMPARE(form->Left(), left);
        QCOMPARE(form->Width(), width);
        QCOMPARE(form->Panel1->Width(), panel);
        QCOMPARE(form->ComboBox1->Items().ToStringList(), history + fixedEntries());
        QCOMPARE(form->ComboBox1->ItemIndex(), -1);
        // The session is still open here, so this shows that starting alone writes nothing.
        QCOMPARE(readFile(iniPath()), file);
    }

    void closeRewritesTheFileInItsOwnOrder_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // The key is found whatever its case and its line is replaced by the program's own
        // spelling, X=40. Missing keys join their section, and missing sections go to the end of
        // the file.
        QTest::newRow("a lower-case header and key are kept, the key line replaced in place")
            << QByteArray("[form]\nx = 40\n")
            << Bom + "[form]\nX=40\nY=0\nW=320\nH=240\n\n[Pan1]\nW=150\n\n[Cbb1]\nN=0\n\n";
        // Lines the program does not know survive: [Other] keeps its key, trimmed to key=v, and
        // the line without an equals sign. Comments and the line before the first header do not.
        QTest::newRow("comments, blank lines and lines before the first header are gone")
            << QByteArray("orphan=1\n; note\n\n[Form]\n; note\n\nX=10\n[Other]\n key = v \nplain\n")
            << Bom + "[Form]\nX=10\nY=0\nW=320\nH=240\n\n[Other]\nkey=v\nplain\n\n"
                     "[Pan1]\nW=150\n\n[Cbb1]\nN=0\n\n";
        // The count alone empties the history. The old S lines stay in the file, and a start with
        // N=0 reads none of them.
        QTest::newRow("only the fixed entries: a count of 0, earlier entries left")
            << QByteArray("[Cbb1]\nN=0\nS1=\"/old/\"\nS2=\"/older/\"\n")
            << Bom + "[Cbb1]\nN=0\nS1=\"/old/\"\nS2=\"/older/\"\n\n[Form]\n" + DefaultForm +
                   "\n[Pan1]\nW=150\n\n";
        // The carriage returns go as well: the file is written with plain line feeds whatever it
        // came with.
        QTest::newRow("entries beyond the count are left as they were")
            << QByteArray("[Cbb1]\r\nN=1\r\nS1=\"/one/\"\r\nS2=\"/two/\"\r\n")
            << Bom + "[Cbb1]\nN=1\nS1=\"/one/\"\nS2=\"/two/\"\n\n[Form]\n" + DefaultForm +
                   "\n[Pan1]\nW=150\n\n";
        QTest::newRow("a UTF-16 file is written back as UTF-16 with its mark")
            << utf16le(QStringLiteral("[Form]\r\nX=33\r\n[Cbb1]\r\nN=1\r\nS1=\"/写真/\"\r\n"))
            << utf16le(QStringLiteral(
                   "[Form]\nX=33\nY=0\nW=320\nH=240\n\n[Cbb1]\nN=1\nS1=\"/写真/\"\n\n"
                   "[Pan1]\nW=150\n\n"));
    }
    void closeRewritesTheFileInItsOwnOrder() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QVERIFY(writeFile(iniPath(), before));
        ViewerSession session(exeFolder());
        // Nothing is changed between start and close, so each difference from the file before
        // comes from the rewriting.
        QVERIFY(closeAndWait(session.form));
        QCOMPARE(readFile(iniPath()), after);
    }

    // Looks at what the start took from the file, where the UTF-16 row above looks only at what
    // the close writes.
    void utf16FileIsReadWhole() {
        QVERIFY(writeFile(iniPath(), utf16le(QStringLiteral(
                                         "[Form]\r\nX=33\r\n[Cbb1]\r\nN=1\r\nS1=\"/写真/\"\r\n"))));
        ViewerSession session(exeFolder());
        QCOMPARE(session.form->Left(), 33);
        QCOMPARE(session.form->ComboBox1->Items().ToStringList(),
                 QStringList({QStringLiteral("/写真/")}) + fixedEntries());
    }

    void foldersWithLineBreaksAreNotWritten() {
        {
            ViewerSession session(exeFolder());
            TStrings &items = session.form->ComboBox1->Items();
            // One entry takes one line of the file, so a name with a line break would spill into
            // the next and read back as something else. Both kinds of break are tried, between two
            // good entries.
            items.Insert(0, QStringLiteral("/first/"));
            items.Insert(1, QStringLiteral("/line\nbreak/"));
            items.Insert(2, QStringLiteral("/carriage\rreturn/"));
            items.Insert(3, QStringLiteral("/last/"));
            QVERIFY(closeAndWait(session.form));
        }
        // The entries left out leave no gap: /last/, fourth in the box, is written as S2 and the
        // count is 2.
        QVERIFY(readFile(iniPath()).endsWith("[Cbb1]\nN=2\nS1=\"/first/\"\nS2=\"/last/\"\n\n"));
        ViewerSession session(exeFolder());
        QCOMPARE(session.form->ComboBox1->Items().ToStringList(),
                 QStringList({"/first/", "/last/"}) + fixedEntries());
    }

    void commaLocaleWritesAndReadsACommaOnly() {
        // The child does the real work here, under the locale the parent gave it; the parent only
        // starts it and reads its result.
        if (qEnvironmentVariableIsSet(ChildMarker)) {
            QVERIFY(writeFile(iniPath(), "[Pan1]\nW=212.5\n"));
            {
                ViewerSession session(exeFolder());
                // With a decimal comma in force, 212.5 is not a number, so the panel takes its
                // default of 150.
                QCOMPARE(session.form->Panel1->Width(), 150.f);
                session.form->Panel1->SetWidth(212.5f);
                QVERIFY(closeAndWait(session.form));
            }
            // The width is now written with a comma, and the session that follows must read that
            // form back as 212.5.
            QVERIFY(readFile(iniPath()).contains("[Pan1]\nW=212,5\n"));
            ViewerSession session(exeFolder());
            QCOMPARE(session.form->Panel1->Width(), 212.5f);
            return;
        }
        // The number format is taken from the locale once per process: the case runs in a
        // copy of this program started under a German locale.
        passesInChild(QStringLiteral("commaLocaleWritesAndReadsACommaOnly"), QString(),
                      {{QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8")}});
    }

    void settingsFileThatCannotBeWrittenIsReportedAtClose_data() {
        QTest::addColumn<QString>("cause");
        QTest::newRow("a file and its folder that may not be written")
            << QStringLiteral("unwritable folder");
        QTest::newRow("a folder in the settings file's place") << QStringLiteral("folder");
        QTest::newRow("an executable's folder that is gone") << QStringLiteral("missing folder");
    }
    void settingsFileThatCannotBeWrittenIsReportedAtClose() {
        QFETCH(QString, cause);
        QString exe = exeFolder();
        const QByteArray earlier = "[Form]\nX=25\nY=15\n";
        // Declared before the session, so they are destroyed after it: the paths stay locked until
        // it has ended, and are writable again when the folder is removed.
        std::unique_ptr<Unwritable> fileLock;
        std::unique_ptr<Unwritable> folderLock;
        if (cause == u"unwritable folder") {
            QVERIFY(writeFile(iniPath(), earlier));
            fileLock = std::make_unique<Unwritable>(iniPath());
            // The folder is locked too, since in a writable folder a save could put a new file in
            // the locked one's place.
            folderLock = std::make_unique<Unwritable>(exe);
            QVERIFY(fileLock->ok() && folderLock->ok());
        } else if (cause == u"folder") {
            QVERIFY(QDir().mkdir(iniPath()));
            // The file inside shows at the end whether the save left the folder and its contents
            // alone.
            QVERIFY(writeFile(iniPath() + QStringLiteral("/inside"), earlier));
        } else {
            // This folder is never made, so there is nothing to read at start and nowhere to write
            // at close.
            exe = exeFolder() + QStringLiteral("/gone");
        }
        const QString settings = exe + QStringLiteral("/imageviewer.ini");

        ViewerSession session(exe);
        TForm1 *form = session.form;
        QVERIFY(form->Widget()->isVisible());
        // A locked file can still be read, so its X of 25 arrives; the other two causes leave the
        // default 0.
        QCOMPARE(form->Left(), cause == u"unwritable folder" ? 25 : 0);
        ReportCollector reports;
        QVERIFY(closeAndWait(form));
        QCOMPARE(reports.texts.size(), 1);
        // One report, which names the full path in quotes, so the user can tell which file was not
        // saved.
        QVERIFY2(reports.texts[0].contains(u'"' + settings + u'"'), qPrintable(reports.texts[0]));

        if (cause == u"unwritable folder") {
            QCOMPARE(readFile(settings), earlier);
            // Hidden entries are listed as well, so a temporary file left by the failed save would
            // show up.
            QCOMPARE(QDir(exe).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList({QStringLiteral("imageviewer.ini")}));
        } else if (cause == u"folder") {
            QVERIFY(QFileInfo(settings).isDir());
            QCOMPARE(readFile(settings + QStringLiteral("/inside")), earlier);
        } else {
            // The save must not create the missing folder to make room for its file.
            QVERIFY(!QFileInfo::exists(exe));
        }
    }

    void storedSizesThatWouldTrapTheWindow_data() {
        // The stored bytes, the panel width the form must show, and the text the close must write
        // for it.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<float>("panel");
        QTest::addColumn<QByteArray>("panelText");
        QTest::newRow("a height of 25")
            << QByteArray("[Form]\nX=10\nY=10\nW=300\nH=25\n") << 150.f << QByteArray("150");
        // The panel keeps its width whatever the window's: no window size changes it.
        QTest::newRow("a width of 2")
            << QByteArray("[Form]\nX=10\nY=10\nW=2\nH=200\n") << 150.f << QByteArray("150");
        // Width and height of 0 name no usable window, so the checks below ask for a client area
        // of at least one pixel.
        QTest::newRow("a size of 0")
            << QByteArray("[Form]\nX=0\nY=0\nW=0\nH=0\n") << 150.f << QByteArray("150");
        QTest::newRow("a negative size")
            << QByteArray("[Form]\nX=10\nY=10\nW=-40\nH=-40\n") << 150.f << QByteArray("150");
        // Adding a position to 2147483647 no longer fits in an int, so this tries sums as well as
        // sizes.
        QTest::newRow("the largest size")
            << QByteArray("[Form]\nX=200\nY=100\nW=2147483647\nH=2147483647\n") << 150.f
            << QByteArray("150");
        QTest::newRow("the smallest size")
            << QByteArray("[Form]\nX=0\nY=0\nW=-2147483648\nH=-2147483648\n") << 150.f
            << QByteArray("150");
        // The number is a valid double but above the largest single, about 3.4e38, so it would
        // turn into infinity as a panel width.
        QTest::newRow("a panel width beyond single precision")
            << QByteArray("[Pan1]\nW=1e39\n") << 150.f << QByteArray("150");
        QTest::newRow("a negative panel width beyond single precision")
            << QByteArray("[Pan1]\nW=-1E39\n") << 150.f << QByteArray("150");
        // 2^128 - 2^104, exactly: the least value that single precision rounds to infinity.
        QTest::newRow("a panel width at the edge of single precision reads as the default")
            << QByteArray("[Pan1]\nW=340282356779733661637539395458142568448\n") << 150.f
            << QByteArray("150");
        // The double just below it, which becomes the largest single: finite, but wider than
        // any window on the desktop.
        QTest::newRow("a panel width just below the edge of single precision reads as the default")
            << QByteArray("[Pan1]\nW=3.4028235677973362e+38\n") << 150.f << QByteArray("150");
    }
    // Whatever the stored sizes, the window comes up on the screen with a client area, the
    // Ctrl+W key reaches it, and what the close writes brings it up the same way again.
    void storedSizesThatWouldTrapTheWindow() {
        QFETCH(QByteArray, file);
        QFETCH(float, panel);
        QFETCH(QByteArray, panelText);
        QVERIFY(writeFile(iniPath(), file));
        QByteArray written;
        // The first round starts from the odd file, the second from what the first one wrote. The
        // second must write the same bytes, which shows that the corrected values are stable.
        for (int run = 0; run < 2; ++run) {
            ViewerSession session(exeFolder());
            TForm1 *form = session.form;
            QWidget *window = form->Widget();
            QVERIFY(window->isVisible());
            QVERIFY(form->ClientWidth() >= 1 && form->ClientHeight() >= 1);
            // The widget has whole pixels while the form's client size is a float, so the two are
            // compared as ints.
            QCOMPARE(window->size(), QSize(int(form->ClientWidth()), int(form->ClientHeight())));
            // The available area leaves out panels and docks of the desktop, so the whole frame
            // has to fit into what is left.
            const QRect area = window->screen()->availableGeometry();
            const QRect frame(form->Left(), form->Top(), form->Width(), form->Height());
            QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                          .arg(frame.x())
                                                          .arg(frame.y())
                                                          .arg(frame.width())
                                                          .arg(frame.height())));
            QCOMPARE(form->Panel1->Width(), panel);
            QVERIFY(form->Button1->Widget()->isVisible());
            // The numbers are taken while the form is open and become the lines expected in the
            // file, so what is saved must be what was on screen.
            const int left = form->Left();
            const int top = form->Top();
            const int width = form->Width();
            const int height = form->Height();
            QVERIFY(QTest::qWaitForWindowActive(window));
            QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
            QTRY_VERIFY(Application->Terminated());
            const QByteArray form1 = QStringLiteral("[Form]\nX=%1\nY=%2\nW=%3\nH=%4\n")
                                         .arg(left)
                                         .arg(top)
                                         .arg(width)
                                         .arg(height)
                                         .toUtf8();
            QVERIFY2(readFile(iniPath()).contains(form1), readFile(iniPath()).constData());
            QVERIFY(readFile(iniPath()).contains("[Pan1]\nW=" + panelText + "\n"));
            if (run == 1)
                QCOMPARE(readFile(iniPath()), written);
            written = readFile(iniPath());
        }
    }

    // The folder's name as the system has it comes back from the executable's path, so the
    // settings file is found and written there, and the folder entry names that folder.
    void installFolderWhoseNameIsNotUtf8() {
        // E9 with a space after it is no valid UTF-8, and FF and FE do not occur in UTF-8 at all.
        // The folder and its files are therefore made with system calls on the raw bytes.
        const QByteArray folder = QFile::encodeName(exeFolder()) + "/caf\xE9 \xFF\xFE";
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        const QByteArray settings = folder + "/imageviewer.ini";
        const int fd = ::open(settings.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        const QByteArray earlier = "[Form]\nX=33\n";
        QCOMPARE(::write(fd, earlier.constData(), size_t(earlier.size())), earlier.size());
        ::close(fd);
        // A picture beside the program: its folder entry lists it and it loads.
        const QByteArray picture = folder + "/pic.png";
        // The picture is encoded in memory, as its path cannot be given to QImage::save; the bytes
        // are then written through a descriptor.
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) &&
                QImage(3, 2, QImage::Format_RGB32).save(&buffer, "PNG"));
        const int pictureFd = ::open(picture.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(pictureFd >= 0);
        QCOMPARE(::write(pictureFd, png.constData(), size_t(png.size())), png.size());
        ::close(pictureFd);
        {
            // The path goes in through decodeFileName; the check on entries[0] shows that
            // encodeFileName gives the same bytes back.
            ViewerSession session(decodeFileName(folder));
            TForm1 *form = session.form;
            QCOMPARE(form->Left(), 33);
            const QStringList entries = form->ComboBox1->Items().ToStringList();
            // The file holds no history, so the box has just the fixed entries, and the first is
            // the executable's folder.
            QCOMPARE(entries.size(), 2);
            QCOMPARE(encodeFileName(entries[0]), folder + '/');
            QVERIFY(FileExists(entries[0] + QStringLiteral("imageviewer.ini")));
            ReportCollector listingReports;
            form->ComboBox1->SetItemIndex(0);
            QCOMPARE(listingReports.texts, QStringList());
            // The settings file lies in the same folder but is not listed: the list holds
            // pictures.
            QCOMPARE(form->ListBox1->Items().ToStringList(),
                     QStringList{QStringLiteral("pic.png")});
            QVERIFY(form->LoadImageFile(entries[0] + QStringLiteral("pic.png")));
            // The picture was made 3 pixels wide, so this shows that it was really the one loaded.
            QCOMPARE(form->ImageControl1->Bitmap().Width(), 3);
            form->SetLeft(44);
            ReportCollector reports;
            QVERIFY(closeAndWait(form));
            QCOMPARE(reports.texts, QStringList());
        }
        QFile written;
        const int reopened = ::open(settings.constData(), O_RDONLY);
        QVERIFY(reopened >= 0);
        // QFile reads from the open descriptor, as it could not open the path; AutoCloseHandle
        // makes close() close the descriptor too.
        QVERIFY(written.open(reopened, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        QVERIFY(written.readAll().startsWith(Bom + "[Form]\nX=44\n"));
        written.close();
        // Qt cannot name these files, so they go the way they came.
        QCOMPARE(::unlink(settings.constData()), 0);
        QCOMPARE(::unlink(picture.constData()), 0);
        QCOMPARE(::rmdir(folder.constData()), 0);
        // Nothing else may be left, such as a second folder made under a wrongly converted name.
        QCOMPARE(QDir(exeFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void writableFileInAFolderThatMayNotBeWrittenIsSaved_data() {
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("the file itself") << false;
        QTest::newRow("a link to the file from the executable's folder") << true;
    }
    // An administrator's settings file, writable by all, beside a shared installation.
    void writableFileInAFolderThatMayNotBeWrittenIsSaved() {
        QFETCH(bool, throughLink);
        QTemporaryDir shared;
        QVERIFY(shared.isValid());
        // With a link, the settings path in the executable's folder only points to a file in
        // another folder.
        const QString file =
            throughLink ? shared.filePath(QStringLiteral("viewer.ini")) : iniPath();
        QVERIFY(writeFile(file, "[Form]\nX=25\n"));
        // Mode 0666 lets the file be written although no new file can be made beside it, so the
        // save has to write into the file itself.
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0666), 0);
        if (throughLink)
            QVERIFY(QFile::link(file, iniPath()));
        // The folder locked is that of the real file. In the link row the executable's folder
        // stays writable, so a save could wrongly replace the link there.
        Unwritable folder(QFileInfo(file).path());
        QVERIFY(folder.ok());
        {
            ViewerSession session(exeFolder());
            QCOMPARE(session.form->Left(), 25);
            session.form->SetLeft(40);
            ReportCollector reports;
            QVERIFY(closeAndWait(session.form));
            QCOMPARE(reports.texts, QStringList());
        }
        QCOMPARE(readFile(file),
                 Bom + "[Form]\nX=40\nY=0\nW=320\nH=240\n\n[Pan1]\nW=150\n\n[Cbb1]\nN=0\n\n");
        // The link must still be a link after the save, not a plain file in its place.
        QCOMPARE(QFileInfo(iniPath()).isSymLink(), throughLink);
    }

    void aLargeFileSavesAtCloseAndIsReadAtTheNextStart() {
        const QByteArray head = "[Form]\nX=25\n[Notes]\nv=";
        // One byte is kept for the final newline, which brings the file to 16777210 bytes, 6 short
        // of 16 MiB.
        const QByteArray filler(16'777'210 - head.size() - 1, 'n');
        QVERIFY(writeFile(iniPath(), head + filler + '\n'));
        QCOMPARE(QFileInfo(iniPath()).size(), 16'777'210);
        {
            ViewerSession session(exeFolder());
            QCOMPARE(session.form->Left(), 25);
            session.form->SetLeft(40);
            ReportCollector reports;
            QVERIFY(closeAndWait(session.form));
            QCOMPARE(reports.texts, QStringList());
        }
        // The save adds 47 bytes (the mark, three keys, two sections and blank lines), so the file
        // ends at 16777257, past 16 MiB, and must still be readable at the next start.
        const QByteArray written = Bom + "[Form]\nX=40\nY=0\nW=320\nH=240\n\n[Notes]\nv=" + filler +
                                   "\n\n[Pan1]\nW=150\n\n[Cbb1]\nN=0\n\n";
        QVERIFY(readFile(iniPath()) == written);
        ViewerSession session(exeFolder());
        QCOMPARE(session.form->Left(), 40);
        // Reads the long value directly, to show that it comes back whole and not cut short.
        QCOMPARE(TMemIniFile(iniPath()).ReadString("Notes", "v", QString()).size(), filler.size());
    }

    void usersFilesNamedLikeTemporariesSurviveAStartAndClose_data() {
        QTest::addColumn<bool>("viaLink");
        QTest::addColumn<QString>("planted"); // beside the file written
        // The planted names begin with a dot and the settings file's name and end in .tmp, so a
        // clean-up that went by such a pattern would delete the user's file.
        QTest::newRow("a backup beside a plain settings file")
            << false << QStringLiteral(".imageviewer.ini.old.tmp");
        QTest::newRow("a draft beside the target of a linked settings file")
            << true << QStringLiteral(".notes.txt.draft.tmp");
    }
    void usersFilesNamedLikeTemporariesSurviveAStartAndClose() {
        QFETCH(bool, viaLink);
        QFETCH(QString, planted);
        QDir top(exeFolder());
        QVERIFY(top.mkdir(QStringLiteral("app")) && top.mkdir(QStringLiteral("other")));
        const QString app = top.filePath(QStringLiteral("app"));
        const QString settings = app + QStringLiteral("/imageviewer.ini");
        const QString written =
            viaLink ? top.filePath(QStringLiteral("other/notes.txt")) : settings;
        QVERIFY(writeFile(written, "[Form]\nX=25\n"));
        // The target is relative to the folder of the link, app, so the save has to resolve it
        // from there and not from the working folder.
        if (viaLink)
            QVERIFY(QFile::link(QStringLiteral("../other/notes.txt"), settings));
        // Beside the file really written: for the linked row that is the target's folder, where a
        // temporary of the save would go.
        const QString keep = QFileInfo(written).path() + u'/' + planted;
        QVERIFY(writeFile(keep, "the user's own"));
        {
            ViewerSession session(app);
            QCOMPARE(session.form->Left(), 25);
            session.form->SetLeft(40);
            ReportCollector reports;
            QVERIFY(closeAndWait(session.form));
            QCOMPARE(reports.texts, QStringList());
        }
        QVERIFY(readFile(written).startsWith(Bom + "[Form]\nX=40\n"));
        QCOMPARE(QFileInfo(settings).isSymLink(), viaLink);
        QCOMPARE(readFile(keep), QByteArray("the user's own"));
    }

    void fractionalPanelWidthsShowNoScrollBarAtStartUp_data() {
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QByteArray>("panel");
        // Three scales by three widths give nine rows. The row names go to the child as its test
        // case, so they must be the same there.
        for (const qreal scale : {1.0, 1.5, 2.0})
            for (const char *panel : {"212.5", "212.25", "99.75"})
                QTest::addRow("scale %s, a panel %s wide", qPrintable(QString::number(scale)),
                              panel)
                    << scale << QByteArray(panel);
    }
    // With no picture the image control is as wide as the viewport, a fraction of a pixel
    // included, and its widget a whole number of pixels: no scroll bar comes from that. A
    // content only a pixel wider does show one.
    void fractionalPanelWidthsShowNoScrollBarAtStartUp() {
        QFETCH(qreal, scale);
        QFETCH(QByteArray, panel);
        // A row whose scale the application already has runs right here; the others go to a child.
        if (qApp->devicePixelRatio() != scale) {
            // A child that still has the wrong scale must fail here; otherwise it would start
            // another copy of itself, and so on without end.
            QVERIFY2(!qEnvironmentVariableIsSet(ChildMarker), "the copy runs at another scale");
            // The scale factor is fixed when the application starts: the row runs in a copy of
            // this program at that scale, on a screen large enough for the window.
            const QString screen = exe_->filePath(QStringLiteral("screen.json"));
            // At a scale of 2 the 2400 x 1800 screen is 1200 x 900 in the window's units, still
            // enough for the 700 x 500 client area. The screen's own ratio is 1, so the scale
            // comes from the variable alone.
            QVERIFY(writeFile(screen, R"({"screens": [{"name": "large", "x": 0, "y": 0,
                "width": 2400, "height": 1800, "logicalDpi": 96, "logicalBaseDpi": 96,
                "dpr": 1}]})"));
            passesInChild(QStringLiteral("fractionalPanelWidthsShowNoScrollBarAtStartUp"),
                          QString::fromLatin1(QTest::currentDataTag()),
                          {{QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale)},
                           {QStringLiteral("QT_QPA_PLATFORM"),
                            QStringLiteral("offscreen:configfile=") + screen}});
            return;
        }
        // A 700 x 500 client area, whatever the frame's margins.
        QMargins margins;
        {
            // The stored W and H include the frame, so a first session is opened only to measure
            // it. Its margins are then added to the client size wanted.
            ViewerSession probe(exeFolder());
            margins = probe.form->Widget()->windowHandle()->frameMargins();
        }
        QVERIFY(writeFile(iniPath(), QStringLiteral("[Form]\nW=%1\nH=%2\n[Pan1]\nW=%3\n")
                                         .arg(700 + margins.left() + margins.right())
                                         .arg(500 + margins.top() + margins.bottom())
                                         .arg(QString::fromLatin1(panel))
                                         .toUtf8()));
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QCOMPARE(form->Widget()->devicePixelRatioF(), scale);
        // Should the frame have been measured wrongly or the window cut to the screen, this fails
        // before the scroll bar checks can mislead.
        QCOMPARE(form->ClientWidth(), 700.f);
        QCOMPARE(form->ClientHeight(), 500.f);
        QCOMPARE(form->Panel1->Width(), panel.toFloat());
        const auto *area = static_cast<QScrollArea *>(form->ScrollBox1->Widget());
        QVERIFY(!area->horizontalScrollBar()->isVisible());
        QVERIFY(!area->verticalScrollBar()->isVisible());
        // The panel and a splitter 5 wide are taken off the 700: a panel of 212.5 leaves 482.5, a
        // fraction the scroll box has to keep.
        QCOMPARE(form->ScrollBox1->ClientWidth(), 700.f - panel.toFloat() - 5);
        QCOMPARE(form->ScrollBox1->ClientHeight(), 476.f);
        QCOMPARE(form->ImageControl1->Width(), form->ScrollBox1->ClientWidth());
        QCOMPARE(form->ImageControl1->Height(), form->ScrollBox1->ClientHeight());

        // The counterpart: it shows that the bar can appear at all, so the checks above do not
        // pass merely because it is switched off.
        form->ImageControl1->SetWidth(form->ScrollBox1->Width() + 1);
        QVERIFY(area->horizontalScrollBar()->isVisible());
    }

    void storedPanelWidthIsAppliedAsWrittenWhereTheDesktopCanShowIt_data() {
        // The limit depends on the screen the test runs on, so rows near it are written relative
        // to A and worked out when the test runs.
        QTest::addColumn<QByteArray>("stored");    // "A" stands for the desktop's available width
        QTest::addColumn<QByteArray>("panelText"); // likewise
        QTest::newRow("a negative width") << QByteArray("-30") << QByteArray("150");
        QTest::newRow("a negative width far beyond any screen")
            << QByteArray("-1e30") << QByteArray("150");
        QTest::newRow("a width near the largest single")
            << QByteArray("3.4e38") << QByteArray("150");
        // The default window is 320 wide, so a panel of 400 reaches past its edge; a wider window
        // could still show it.
        QTest::newRow("a width past the window's right edge is kept")
            << QByteArray("400") << QByteArray("400");
        QTest::newRow("a fraction is kept unrounded") << QByteArray("187.5") << QByteArray("187.5");
        QTest::newRow("no width at all is kept") << QByteArray("0") << QByteArray("0");
        // 25 pixels are needed beside the panel. On a desktop 800 wide, 775 is kept and 776 falls
        // back to 150.
        QTest::newRow("the widest a desktop window can show beside it is kept")
            << QByteArray("A-25") << QByteArray("A-25");
        QTest::newRow("one more is too wide") << QByteArray("A-24") << QByteArray("150");
    }
    // The stored width is applied as written when some window on the desktop can show the
    // splitter and the image area's least width beside it, else it takes the default; nothing
    // changes it afterwards, neither the first show nor a resize, and the close writes it.
    void storedPanelWidthIsAppliedAsWrittenWhereTheDesktopCanShowIt() {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, panelText);
        const int desktop = desktopAvailableWidth();
        // Guards the rows themselves: on a very narrow desktop A-25 would no longer mean a usable
        // width, and the resize to 100 below would not be a shrink.
        QVERIFY(desktop > 100);
        // Turns "A-25" into a plain number: with a desktop of 800, "-25" is added and gives "775".
        // Other texts pass through as they are, so "-1e30" is stored as written.
        const auto resolved = [desktop](QByteArray text) {
            if (text.startsWith('A'))
                text = QByteArray::number(desktop + text.mid(1).toInt());
            return text;
        };
        stored = resolved(stored);
        panelText = resolved(panelText);
        const float panel = panelText.toFloat();
        QVERIFY(writeFile(iniPath(), "[Pan1]\nW=" + stored + '\n'));
        {
            ViewerSession session(exeFolder());
            TForm1 *form = session.form;
            QCOMPARE(form->Panel1->Width(), panel);
            // The splitter starts where the panel ends, even when that is beyond the window's
            // right edge.
            QCOMPARE(form->Splitter1->Left(), panel);
            // A client area of 100 is narrower than most of the panels here, and the desktop's
            // width is the other extreme; neither resize may squeeze or stretch the panel.
            form->SetClientWidth(100);
            QCOMPARE(form->Panel1->Width(), panel);
            form->SetClientWidth(float(desktop));
            QCOMPARE(form->Panel1->Width(), panel);
            QVERIFY(closeAndWait(form));
        }
        QVERIFY2(readFile(iniPath()).contains("[Pan1]\nW=" + panelText + '\n'),
                 readFile(iniPath()).constData());
        // The text just written must pass the same check on reading, so the width does not drift
        // from one start to the next.
        ViewerSession session(exeFolder());
        QCOMPARE(session.form->Panel1->Width(), panel);
    }

    // A panel of no width leaves the splitter at the window's left edge, and dragging it brings
    // the panel back.
    void aPanelOfNoWidthIsDraggedBack() {
        QVERIFY(writeFile(iniPath(), "[Pan1]\nW=0\n"));
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QCOMPARE(form->Panel1->Width(), 0.f);
        QWidget *grip = form->Splitter1->Widget();
        QCOMPARE(grip->mapTo(form->Widget(), QPoint(0, 0)), QPoint(0, 0));
        // The folder box and the list share the panel's lack of width, so they are not in reach
        // yet; the same check must hold after the drag.
        QVERIFY(!panelShown(form));
        // A point 2 pixels in lies on the splitter, which is only 5 wide; pressing beside it would
        // drag nothing.
        const QPoint middle(2, grip->height() / 2);
        QTest::mousePress(grip, Qt::LeftButton, {}, middle);
        QTest::mouseMove(grip, middle + QPoint(100, 0));
        QTest::mouseRelease(grip, Qt::LeftButton, {}, middle + QPoint(100, 0));
        // The drag went 100 to the right from a width of 0, so the panel must be exactly 100 wide.
        QCOMPARE(form->Panel1->Width(), 100.f);
        QVERIFY(panelShown(form));
    }

    void settingsFileThatCannotBeReadLeavesTheDefaults_data() {
        QTest::addColumn<QString>("cause");
        QTest::newRow("a named pipe, which would block a reader") << QStringLiteral("fifo");
        QTest::newRow("a file too large to hold in memory") << QStringLiteral("large");
        QTest::newRow("a file without read permission") << QStringLiteral("unreadable");
    }
    void settingsFileThatCannotBeReadLeavesTheDefaults() {
        QFETCH(QString, cause);
        const QByteArray name = QFile::encodeName(iniPath());
        // Set only for the large file, to check afterwards that the close did not shorten or
        // replace it.
        qint64 size = 0;
        // Held to the end of the test, because the close tries to read the file again and must be
        // refused as the start was.
        const FilePermissionScope permissions;
        QVERIFY(permissions.ok());
        if (cause == u"fifo") {
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        } else if (cause == u"large") {
            QVERIFY(writeFile(iniPath(), "[Form]\nX=25\n"));
            QFile file(iniPath());
            // One byte over what TMemIniFile accepts. The file begins with a valid X=25, so
            // reading just its first part would show as a wrong left position below.
            size = TMemIniFile::MaxFileSize() + 1;
            QVERIFY(file.resize(size));
        } else {
            QVERIFY(writeFile(iniPath(), "[Form]\nX=25\n"));
            QCOMPARE(::chmod(name.constData(), 0), 0);
        }

        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QVERIFY(form->Widget()->isVisible());
        // Nothing of the file may get through: the 25 it holds in two of the three causes must not
        // appear.
        QCOMPARE(form->Left(), 0);
        QCOMPARE(form->Top(), 0);
        QCOMPARE(form->Width(), 320);
        QCOMPARE(form->Height(), 240);
        QCOMPARE(form->Panel1->Width(), 150.f);
        QCOMPARE(form->ComboBox1->Items().ToStringList(), fixedEntries());

        // The close cannot read it either: it reports that and leaves the file alone.
        ReportCollector reports;
        QVERIFY(closeAndWait(form));
        // Writing without having read would lose the user's other lines, so the close gives up
        // with one report that names the file.
        QCOMPARE(reports.texts.size(), 1);
        QVERIFY2(reports.texts[0].contains(u'"' + iniPath() + u'"'), qPrintable(reports.texts[0]));
        // lstat does not open the file, so it neither blocks on the pipe nor needs read
        // permission.
        struct stat after {};
        QCOMPARE(::lstat(name.constData(), &after), 0);
        if (cause == u"fifo")
            QVERIFY(S_ISFIFO(after.st_mode));
        if (cause == u"large")
            QCOMPARE(qint64(after.st_size), size);
        if (cause == u"unreadable") {
            // Reading is allowed again first; without that readFile would return nothing and the
            // comparison would fail whatever the file holds.
            QCOMPARE(::chmod(name.constData(), 0644), 0);
            QCOMPARE(readFile(iniPath()), QByteArray("[Form]\nX=25\n"));
        }
    }
};

// Test functions here open real windows, so they need the viewer's own main rather than one
// without an application object.
VIEWER_TEST_MAIN(tst_Settings)
#include "tst_settings.moc"
