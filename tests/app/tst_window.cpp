/*
 * Drives the viewer's main form through real clicks, keys, drags and dialogs, then compares the
 * form's properties, its Qt widgets and grabbed pixels with expected values. Most tests write
 * their pictures into one temporary folder, open a ViewerSession on a second one that stands for
 * the executable's folder, and act on session.form. A handler for a dialog or message box is
 * registered with OnNextModal before the input that opens it. Both folders outlive the single
 * test, so the settings file is removed before each test. Pictures that are red on the left and
 * blue on the right let a few sampled pixels prove position and scale.
 */
#include "environmentscope.h"
#include "filebytes.h"
#include "registrystrings.h"
#include "smallpictures.h"
#include "viewertest.h"

#include "codecs.h"
#include "exceptions.h"

#include <QCheckBox>
#include <QColorSpace>
#include <QComboBox>
#include <QFileDialog>
#include <QImageWriter>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The cast is unchecked: it holds only as long as the widget behind ScrollBox1 is a QScrollArea.
QScrollArea *areaOf(TForm1 *form) {
    return static_cast<QScrollArea *>(form->ScrollBox1->Widget());
}

// Red left half, blue right half: where the picture ends and how it was scaled show in pixels.
QImage halves(int w, int h) {
    // The result is RGB32, so a grabbed image must be converted to that format before the two can
    // be compared as equal. With w = 40, columns 0 to 19 are red and 20 to 39 blue; an odd width
    // gives blue the extra column.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image;
}

// An uncompressed 24-bit TGA, bottom-left origin, no footer.
QByteArray tgaOf(const QImage &image) {
    // The bytes left at zero matter too: no image ID, no colour map, origin at 0, 0, and a zero
    // descriptor in byte 17, which means that rows run from the bottom up.
    QByteArray bytes(18, '\0');
    bytes[2] = 2;
    // Width and height are 16-bit little-endian values, so an 8 x 6 picture gives 8, 0, 6, 0 in
    // bytes 12 to 15.
    bytes[12] = char(image.width() & 0xff);
    bytes[13] = char(image.width() >> 8);
    bytes[14] = char(image.height() & 0xff);
    bytes[15] = char(image.height() >> 8);
    bytes[16] = 24;
    // Goes from the last row to the first to match the bottom-left origin; the other direction
    // would turn the picture upside down.
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // TGA stores blue, green, red and does not pad its rows, so 8 x 6 pixels take 18 + 144
            // = 162 bytes.
            bytes.append(char(qBlue(p))).append(char(qGreen(p))).append(char(qRed(p)));
        }
    return bytes;
}

// Sets the window's client size so that the image area's viewport is w x h while the Fit box
// is ticked (no scroll bars then).
void setViewport(TForm1 *form, int w, int h) {
    // Inverts the docking: 5 is the splitter's width and 24 the status bar's height. With a panel
    // of 150 and w = 300 the client width becomes 455, which leaves the image area 455 - 150 - 5 =
    // 300.
    form->SetClientWidth(form->Panel1->Width() + 5 + float(w));
    form->SetClientHeight(24 + float(h));
}

// Tells an evenly grey picture from a black and white pattern with the same mean: alternating 0
// and 255 gives 127.5, a uniform grey gives 0.
double standardDeviationOfGrey(const QImage &image) {
    double sum = 0, squares = 0;
    const int n = image.width() * image.height();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const double g = qGray(image.pixel(x, y));
            sum += g;
            squares += g * g;
        }
    const double mean = sum / n;
    // Mean of the squares minus square of the mean. For a uniform picture rounding can push this
    // slightly below zero, and the square root would then be NaN, hence the lower bound.
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

// Records the order in which the creation and resize handlers run.
struct Recorder : TForm1 {
    // Static because the application creates the form: a test can clear the log before the form
    // exists and read it without going through the instance.
    static inline QStringList log;
    // The wrapping happens after TForm1's constructor has run and before the creation handler is
    // called. The wrappers rely on the handlers being assigned by then.
    Recorder() {
        // A copy of the handler is captured by value. Calling OnCreate from inside the new lambda
        // instead would call the wrapper itself without end.
        const auto create = OnCreate;
        OnCreate = [create](TObject *s) {
            log << "create";
            create(s);
            log << "created";
        };
        const auto formResize = OnResize;
        OnResize = [formResize](TObject *s) {
            log << "form";
            formResize(s);
        };
        const auto panelResize = Panel1->OnResize;
        Panel1->OnResize = [panelResize](TObject *s) {
            log << "panel";
            panelResize(s);
        };
    }
};
} // namespace

// Qt Test runs the private slots in the order of their declaration on one object, so the two
// folders are shared by the whole run. A slot whose name ends in _data supplies the rows for the
// slot of the same name without that ending.
class tst_Window : public QObject {
    Q_OBJECT

    QTemporaryDir exe_;   // where the executable "lies": its folder entry and settings file
    // Files stay here after the test that wrote them, and some names are used twice, such as
    // big.png. A test therefore has to write the pictures it needs rather than expect an empty
    // folder.
    QTemporaryDir files_; // pictures and folders of the tests

    QString exeFolder() const { return exe_.path(); }
    QString file(const QString &name) const { return files_.filePath(name); }

private slots:
    // Qt Test calls this before every test function and before every data row. Closing a window
    // writes the settings file, and without the removal its sizes would replace the defaults that
    // later tests count on. A missing file only makes remove return false.
    void init() { QFile::remove(exe_.filePath(QStringLiteral("imageviewer.ini"))); }

    void startsWithEmptyStatusLineTwoFixedEntriesAndNothingSelected() {
        // Has to come before the session, because the second folder entry is taken from HOME while
        // the form is being set up.
        const EnvironmentScope home("HOME", "/home/tester");
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QCOMPARE(form->Caption(), QStringLiteral("画像ビューワー"));
        QCOMPARE(form->Label1->Text(), QString());
        // The executable's folder is listed with a trailing slash, the home folder as HOME gives
        // it.
        QCOMPARE(form->ComboBox1->Items().ToStringList(),
                 QStringList({exeFolder() + u'/', QStringLiteral("/home/tester")}));
        QCOMPARE(form->ComboBox1->ItemIndex(), -1);
        // Asks the Qt widget as well, because a QComboBox selects its first entry by itself when
        // items are added to an empty box. The form's own index alone would not show that.
        QCOMPARE(static_cast<QComboBox *>(form->ComboBox1->Widget())->currentIndex(), -1);
        QCOMPARE(form->ListBox1->Items().Count(), 0);
        QVERIFY(!form->CheckBox1->IsChecked());
        QVERIFY(form->ScrollBox1->ShowScrollBars());
        QVERIFY(form->ImageControl1->Bitmap().IsEmpty());
        // Without a picture the image control fills the visible area, which is what lets a click
        // anywhere in the empty area reach it.
        QCOMPARE(form->ImageControl1->Width(), form->ScrollBox1->ClientWidth());
        QCOMPARE(form->ImageControl1->Height(), form->ScrollBox1->ClientHeight());
        // Defaults without a settings file; the start-up creates none.
        QCOMPARE(form->Panel1->Width(), 150.f);
        QCOMPARE(form->Width(), 320);
        QCOMPARE(form->Height(), 240);
        QVERIFY(!QFile::exists(exe_.filePath(QStringLiteral("imageviewer.ini"))));
    }

    void dockingFollowsTheGeometryTable_data() {
        QTest::addColumn<float>("W");
        QTest::addColumn<float>("H");
        QTest::addColumn<float>("P");
        QTest::newRow("the layout's own size") << 320.f << 240.f << 120.f;
        // The fraction tests the rounding of widget edges: the scroll box begins at 217.5, its
        // widget at 218, and the widget's width is 1000 - 218 = 782, so that its right edge still
        // meets the window's.
        QTest::newRow("a large window with a fractional panel") << 1000.f << 700.f << 212.5f;
    }
    void dockingFollowsTheGeometryTable() {
        QFETCH(float, W);
        QFETCH(float, H);
        QFETCH(float, P);
        ViewerSession session(exeFolder());
        TForm1 *f = session.form;
        // The panel's width is set last, on a window that already has its final size, so the
        // checks see the result of all three changes.
        f->SetClientWidth(W);
        f->SetClientHeight(H);
        f->Panel1->SetWidth(P);
        // QCOMPARE returns from the lambda only, so a mismatch in one control is recorded and the
        // following controls are still compared.
        auto check = [](TControl *c, float l, float t, float w, float h) {
            QCOMPARE(QRectF(c->Left(), c->Top(), c->Width(), c->Height()), QRectF(l, t, w, h));
        };
        // In the first row (320, 240, 120) the status bar starts at 216, the scroll box at 125
        // with a width of 195, and the list is 191 high. The 49 in the list's height is the status
        // bar's 24 plus the 25 of Panel2.
        check(f->StatusBar1, 0, H - 24, W, 24);
        check(f->Panel1, 0, 0, P, H - 24);
        check(f->Splitter1, P, 0, 5, H - 24);
        check(f->ScrollBox1, P + 5, 0, W - P - 5, H - 24);
        check(f->Panel2, 0, 0, P, 25);
        check(f->Button1, 0, 0, 25, 25);
        check(f->ComboBox1, 25, 0, P - 25, 25);
        check(f->ListBox1, 0, 25, P, H - 49);
        check(f->CheckBox1, 0, 0, 49, 24);
        check(f->Label1, 49, 0, W - 49, 24);
        // The widgets follow.
        QCOMPARE(f->ScrollBox1->Widget()->geometry(),
                 QRect(int(std::lround(P + 5)), 0, int(std::lround(W)) - int(std::lround(P + 5)),
                       int(H) - 24));
    }

    void resizeEventsRunAfterCreationSidePanelFirst() {
        // A settings file that changes the height and the panel width, then one that changes
        // only the position.
        const QString ini = exe_.filePath(QStringLiteral("imageviewer.ini"));
        // The new height resizes the panel and then the form, which gives the first "panel" and
        // "form"; the new panel width gives the second "panel". All three fall between "create"
        // and "created", and one more "form" follows when creation is over.
        QVERIFY(writeBytes(ini, "[Form]\nH=300\n[Pan1]\nW=160\n"));
        {
            // The log is shared by all recorders, so it is emptied before the form that will write
            // to it is created.
            Recorder::log.clear();
            Recorder *form = nullptr;
            Application->CreateForm(form);
            QByteArray argv0 = QFile::encodeName(exeFolder() + QStringLiteral("/imageviewer"));
            char *argv[] = {argv0.data()};
            // Comes before CreateMainForm, where the creation handler looks for the settings file
            // in the folder of argv[0]. ViewerSession is not used here because the form has to be
            // a Recorder.
            setProgramArguments(1, argv);
            Application->CreateMainForm();
            QCOMPARE(Recorder::log,
                     QStringList({"create", "panel", "form", "panel", "created", "form"}));
            Application->FreeMainForm();
        }
        // W and H repeat the layout's own 320 x 240, so the size of the form does not change. The
        // closing "form" entry shows that this handler runs once after creation even then.
        QVERIFY(writeBytes(ini, "[Form]\nX=40\nY=30\nW=320\nH=240\n[Pan1]\nW=150\n"));
        {
            Recorder::log.clear();
            Recorder *form = nullptr;
            Application->CreateForm(form);
            Application->CreateMainForm();
            // Only the panel's width changes (120 to 150); the position raises nothing.
            QCOMPARE(Recorder::log, QStringList({"create", "panel", "created", "form"}));
            Application->FreeMainForm();
        }
        // Both recorders have been freed at this point, so the global form pointer is cleared
        // before the next test begins.
        Form1 = nullptr;
    }

    void splitterDragStaysWithinBothLimits() {
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        // A client width of 400 with the default panel of 150 leaves room to reach both limits.
        form->SetClientWidth(400);
        QWidget *grip = form->Splitter1->Widget();
        // Counts destructions of the splitter's widget: it has to survive the whole drag, since
        // the later events are sent to the same pointer.
        QSignalSpy never(grip, &QObject::destroyed);
        const QPoint middle(2, grip->height() / 2);
        QTest::mousePress(grip, Qt::LeftButton, {}, middle);
        // Positions are relative to the grip, which moves along with the panel. The first move of
        // 30 takes the panel from 150 to 180; the next two go 1000 to either side, far enough to
        // hit a limit wherever the grip stands by then.
        QTest::mouseMove(grip, middle + QPoint(30, 0));
        QCOMPARE(form->Panel1->Width(), 180.f);
        QCOMPARE(form->ScrollBox1->Left(), 185.f);
        QTest::mouseMove(grip, middle + QPoint(-1000, 0));
        QCOMPARE(form->Panel1->Width(), 20.f);
        QTest::mouseMove(grip, middle + QPoint(1000, 0));
        // The upper limit keeps 20 for the image area besides the splitter's 5: 400 - 5 - 20 =
        // 375. The lower limit is a panel of 20.
        QCOMPARE(form->Panel1->Width(), 400.f - 25);
        QCOMPARE(form->ScrollBox1->Width(), 20.f);
        QTest::mouseRelease(grip, Qt::LeftButton, {}, middle + QPoint(1000, 0));
        // The limits hold only during the drag: a narrower window keeps the width.
        form->SetClientWidth(300);
        QCOMPARE(form->Panel1->Width(), 375.f);
        QCOMPARE(never.count(), 0);
    }

    // Only the last character decides. A full stop, an exclamation mark and a closing parenthesis
    // suppress the addition, while a letter, a digit, a slash and the ideographic full stop do
    // not, so this is no general test for punctuation.
    void errorReportTextAppendsAFullStop_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a letter gets a full stop") << "Disk full"
                                                   << "Disk full.";
        QTest::newRow("a digit gets one") << "code 7"
                                          << "code 7.";
        QTest::newRow("a slash gets one") << "/tmp/"
                                          << "/tmp/.";
        QTest::newRow("the ideographic full stop gets one") << "失敗。"
                                                            << "失敗。.";
        QTest::newRow("a full stop stays single") << "Done."
                                                  << "Done.";
        QTest::newRow("an exclamation mark stays") << "Stop!"
                                                   << "Stop!";
        QTest::newRow("a closing parenthesis stays") << "Failed (x.png)"
                                                     << "Failed (x.png)";
        // There is no last character to look at here, and a lone full stop must not be shown.
        QTest::newRow("an empty message stays empty") << ""
                                                      << "";
    }
    void errorReportTextAppendsAFullStop() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(errorReportText(Exception(message)), shown);
    }

    void errorReportTakesTheInnermostMessage() {
        const auto inner = std::make_shared<Exception>(QStringLiteral("inner reason"));
        // The middle exception has an empty message, so the walk along the chain must go on past
        // it to the end; the text found there then gets its full stop like any other.
        const auto middle = std::make_shared<Exception>(QString(), inner);
        QCOMPARE(errorReportText(Exception(QStringLiteral("outer"), middle)),
                 QStringLiteral("inner reason."));
    }

    void errorInAHandlerShowsOneReportAndTheProgramGoesOn() {
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        int calls = 0;
        // Replaces the form's own handler, so ticking the box does not change the fit here; only
        // the path of the exception is under test.
        form->CheckBox1->OnChange = [&](TObject *) {
            ++calls;
            throw EInOutError(QStringLiteral("Fit failed"));
        };
        QStringList reports;
        qsizetype buttons = 0;
        QMessageBox::StandardButtons standardButtons;
        // Has to be registered before the click. A message box runs its own event loop, and
        // nothing else in the test would close it.
        const auto report = OnNextModal<QMessageBox>([&](QMessageBox *box) {
            reports << box->text();
            buttons = box->buttons().size();
            standardButtons = box->standardButtons();
            // If the box lacks an OK button it is rejected instead, so the test fails at the
            // comparisons below rather than hanging in the modal loop.
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        });
        QTest::mouseClick(form->CheckBox1->Widget(), Qt::LeftButton);
        // Waits, because the report need not have been shown by the time the click returns.
        // Comparing the whole list also proves that there was just one report.
        QTRY_COMPARE(reports, QStringList({"Fit failed."}));
        // The count covers buttons of any kind, while standardButtons names only the standard
        // ones; together they establish that OK is the sole button.
        QCOMPARE(buttons, 1);
        QCOMPARE(standardButtons, QMessageBox::Ok);
        QCOMPARE(calls, 1);
        // Still running: the next event is handled normally.
        form->CheckBox1->OnChange = [&](TObject *) { ++calls; };
        // No handler for a message box is waiting now, and the new OnChange does not throw, so
        // this click must simply be counted.
        QTest::mouseClick(form->CheckBox1->Widget(), Qt::LeftButton);
        QCOMPARE(calls, 2);
    }

    void theReportComesBeforeInputThatWasAlreadyWaiting() {
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QStringList log;
        // The entry is added before the size is tested, so only the first call finds a size of 1
        // and throws. A later call logs itself and returns.
        form->CheckBox1->OnChange = [&](TObject *) {
            log << QStringLiteral("handler");
            if (log.size() == 1)
                throw EInOutError(QStringLiteral("Fit failed"));
        };
        // A second click on the Fit box, already queued for the window when the first fails.
        QWindow *window = form->Widget()->windowHandle();
        // The events go to the window rather than to the check box, so the centre of the box is
        // converted to the coordinates of the form.
        const QPointF at = form->CheckBox1->Widget()->mapTo(
            form->Widget(), form->CheckBox1->Widget()->rect().center());
        const QPointF global = window->mapToGlobal(at.toPoint());
        // postEvent takes ownership of the event. The button state describes the moment after the
        // event: left is held after the press, none after the release.
        QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                            Qt::LeftButton, Qt::LeftButton, {}));
        QCoreApplication::postEvent(window, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                            Qt::LeftButton, Qt::NoButton, {}));
        const auto report = OnNextModal<QMessageBox>([&](QMessageBox *box) {
            log << box->text();
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(window, Qt::LeftButton, {}, at.toPoint());
        QTRY_VERIFY(log.contains(QStringLiteral("Fit failed.")));
        // If the waiting click overtook the report, the log would begin with "handler", "handler".
        // Only the first two entries are compared, so what follows the report is left open.
        QCOMPARE(log.mid(0, 2), QStringList({"handler", "Fit failed."}));
    }

    void startUpFailureEndsWithStatusOneAndNoWindow() {
        // Runs as a program of its own because the failure ends the process, which would take the
        // test run with it. STARTUP_FAILURE_PROGRAM has to be defined by the build as the path to
        // it.
        QProcess process;
        process.setProgram(QStringLiteral(STARTUP_FAILURE_PROGRAM));
        process.start();
        QVERIFY(process.waitForFinished(30000));
        // The exit code means something only after a normal exit; a crash has to be told apart
        // from status 1.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("EDirectoryNotFoundException")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("指定されたパスが見つかりません.")), qPrintable(err));
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), QString());
    }

    void openCommandCancelledChangesNothing() {
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        const QStringList before = form->ComboBox1->Items().ToStringList();
        // Rejecting is what the Cancel button does. Afterwards the folder list, the selection, the
        // status line and the picture must be as they were at the start.
        const auto dialog = OnNextModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
        QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton);
        QCOMPARE(form->ComboBox1->Items().ToStringList(), before);
        QCOMPARE(form->ComboBox1->ItemIndex(), -1);
        QCOMPARE(form->Label1->Text(), QString());
        QVERIFY(form->ImageControl1->Bitmap().IsEmpty());
    }

    void openCommandShowsTheChosenFileAtNaturalSize() {
        const QString path = file(QStringLiteral("open.png"));
        QVERIFY(halves(40, 30).save(path));
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QStringList filters;
        QString directory;
        const auto watch = OnNextModal<QFileDialog>([&](QFileDialog *dialog) {
            filters = dialog->nameFilters();
            directory = dialog->directory().absolutePath();
            AcceptFile(dialog, path);
        });
        // Uses the shortcut, whereas other tests click Button1, so both ways to the dialog are
        // exercised.
        QTest::keyClick(form->Widget(), Qt::Key_O, Qt::ControlModifier);
        QTRY_COMPARE(form->Label1->Text(), path);
        // The dialog must open in the executable's folder although the file chosen in it lies in
        // the other one.
        QCOMPARE(directory, exeFolder());
        QCOMPARE(filters.first(),
                 QStringLiteral("すべてのファイル (*.bmp *.icns *.jpg *.jp2 *.jpeg "
                                "*.png *.gif *.tif *.tga)"));
        // One combined filter plus one for each of the nine types. The combined entry has index 0,
        // so index 3 is the third type in its list: bmp, icns, jpg.
        QCOMPARE(filters.size(), 10);
        QCOMPARE(filters.at(3), QStringLiteral("JPEG 画像 (*.jpg)"));
        QCOMPARE(form->ImageControl1->Width(), 40.f);
        QCOMPARE(form->ImageControl1->Scale().X, 1.f);
        // Equality of the whole image rules out any scaling or blending at natural size. The
        // conversion is needed because images of different formats do not compare equal.
        QCOMPARE(
            form->ImageControl1->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32),
            halves(40, 30));
        QCOMPARE(form->OpenDialog1->FileName(), path);
    }

    void everyOpenStartsInTheExecutablesFolder() {
        // The same bare name in both folders: where it resolves shows where the dialog stood.
        QVERIFY(halves(40, 30).save(file(QStringLiteral("bare.png"))));
        QVERIFY(halves(20, 10).save(exe_.filePath(QStringLiteral("bare.png"))));
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        // Leaves the last used file in the pictures' folder, so a second dialog that remembered
        // this folder would be noticed.
        const auto firstDialog = OnNextModal<QFileDialog>(
            [&](QFileDialog *dialog) { AcceptFile(dialog, file(QStringLiteral("bare.png"))); });
        QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton);
        QTRY_COMPARE(form->Label1->Text(), file(QStringLiteral("bare.png")));

        QString directory;
        QString offeredName;
        const auto secondDialog = OnNextModal<QFileDialog>([&](QFileDialog *dialog) {
            directory = dialog->directory().absolutePath();
            // fileNameEdit is the object name inside Qt's own file dialog; a native dialog has no
            // such child.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            offeredName = name->text();
            name->setFocus();
            // Selects the offered name so that the typed one replaces it instead of being added to
            // it.
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("bare.png"));
            QTest::keyClick(name, Qt::Key_Return);
        });
        QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton);
        QTRY_COMPARE(form->Label1->Text(), exe_.filePath(QStringLiteral("bare.png")));
        QCOMPARE(directory, exeFolder());
        QVERIFY2(!offeredName.contains(u'/'), qPrintable(offeredName));
        // The copy in the executable's folder is 20 wide and the other one 40, so the width
        // confirms which file was read.
        QCOMPARE(form->ImageControl1->Bitmap().Width(), 20);
    }

    // A refusal can come at two stages: the extension is tested first, then the file itself. Rows
    // such as scan.tiff hold a valid picture and fail by name, others have a good name and fail by
    // what lies behind it.
    void loadImageFileTestsTheNameAndTheFileFirst_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("loads");
        QTest::newRow("an upper-case extension is lower-cased first") << "PHOTO.JPG" << true;
        QTest::newRow(".tif loads") << "scan.tif" << true;
        QTest::newRow(".tiff has no row and fails the test") << "scan.tiff" << false;
        QTest::newRow("a name without a dot fails") << "README" << false;
        QTest::newRow("a dot only in the folder part fails") << "dir.png/plain" << false;
        // Differs from .tiff: the name test lets .jp through, and the load fails only because no
        // codec is registered for it, as the registry test below confirms.
        QTest::newRow(".jp passes the test but has no decoder") << "part.jp" << false;
        QTest::newRow("a bare trailing dot likewise") << "dot." << false;
        QTest::newRow("a link to an image loads") << "link.png" << true;
        QTest::newRow("a broken link does not") << "broken.png" << false;
        QTest::newRow("a link to a folder does not") << "folderlink.png" << false;
        QTest::newRow("a folder named like an image does not") << "album.png" << false;
        QTest::newRow("damaged content does not") << "damaged.png" << false;
        // Opening a FIFO for reading blocks until something writes to it, and a device such as
        // /dev/zero has no end. Both must be refused by file type before anything is read, or the
        // test would hang.
        QTest::newRow("a FIFO fails at once") << "pipe.png" << false;
        QTest::newRow("a device behind a link fails at once") << "zero.png" << false;
        QTest::newRow("a symlink loop fails") << "loop.png" << false;
        QTest::newRow("PNG content in a .jpg file still decodes") << "really-png.jpg" << true;
    }
    void loadImageFileTestsTheNameAndTheFileFirst() {
        QFETCH(QString, name);
        QFETCH(bool, loads);
        const QImage picture = halves(12, 8);
        // Writes the whole set again for each row. The results of mkpath, link and mkfifo are not
        // checked, because from the second row on those entries exist already and the calls fail.
        QVERIFY(picture.save(file("PHOTO.JPG"), "JPEG"));
        QVERIFY(picture.save(file("scan.tif"), "TIFF"));
        QVERIFY(picture.save(file("scan.tiff"), "TIFF"));
        // The format is named because Qt would otherwise derive it from the suffix, which is
        // missing here. The content is a valid picture, so only the name can cause the refusal.
        QVERIFY(picture.save(file("README"), "PNG"));
        QDir(files_.path()).mkpath(QStringLiteral("dir.png"));
        QVERIFY(picture.save(file("dir.png/plain"), "PNG"));
        QVERIFY(picture.save(file("part.jp"), "JPEG"));
        QVERIFY(picture.save(file("dot."), "PNG"));
        QVERIFY(picture.save(file("target.png"), "PNG"));
        QFile::link(file("target.png"), file("link.png"));
        QFile::link(file("missing.png"), file("broken.png"));
        QDir(files_.path()).mkpath(QStringLiteral("album.png"));
        QFile::link(file("album.png"), file("folderlink.png"));
        // A correct eight-byte PNG signature followed by text: the file is recognised as PNG and
        // must then fail while it is decoded. The 17 bytes are the signature, eight characters and
        // the terminating zero.
        QVERIFY(writeBytes(file("damaged.png"), QByteArray("\x89PNG\r\n\x1a\n garbage", 17)));
        ::mkfifo(QFile::encodeName(file("pipe.png")).constData(), 0600);
        QFile::link(QStringLiteral("/dev/zero"), file("zero.png"));
        // The link points to itself, so resolving the name fails.
        QFile::link(file("loop.png"), file("loop.png"));
        QVERIFY(picture.save(file("really-png.jpg"), "PNG"));

        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QVERIFY(form->LoadImageFile(file("target.png")));
        // The fixtures hold the same picture, so reloading one by mistake would not show. A green
        // bitmap makes a failed load provable: the green pixel and the earlier status line must
        // both remain.
        form->ImageControl1->Bitmap().Assign(solidImage(5, 5, qRgb(0, 255, 0)));
        const QString before = form->Label1->Text();
        QCOMPARE(form->LoadImageFile(file(name)), loads);
        if (loads) {
            // For link.png the status line shows the path of the link, not that of its target.
            QCOMPARE(form->Label1->Text(), file(name));
            QCOMPARE(form->ImageControl1->Bitmap().Width(), 12);
        } else {
            QCOMPARE(form->Label1->Text(), before);
            QCOMPARE(form->ImageControl1->Bitmap().Image().pixel(0, 0), qRgb(0, 255, 0));
        }
    }

    void everyRegisteredTypeDecodes_data() {
        QTest::addColumn<QString>("name");
        for (const char *name :
             {"a.bmp", "a.icns", "a.jpg", "a.jp2", "a.jpeg", "a.png", "a.gif", "a.tif", "a.tga"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void everyRegisteredTypeDecodes() {
        QFETCH(QString, name);
        const QString path = file(name);
        // Where Qt can write the format, this picture is saved under it; JPEG 2000 and GIF come
        // from stored byte arrays instead. Those samples have to show the same 8 x 6 halves, since
        // the checks below make no difference between them.
        const QImage picture = halves(8, 6);
        const QString ext = name.mid(2);
        if (ext == u"jp2")
            QVERIFY(writeBytes(path,
                               QByteArray(reinterpret_cast<const char *>(tiny_jp2), tiny_jp2_len)));
        else if (ext == u"gif")
            QVERIFY(writeBytes(path,
                               QByteArray(reinterpret_cast<const char *>(tiny_gif), tiny_gif_len)));
        else if (ext == u"tga")
            QVERIFY(writeBytes(path, tgaOf(picture)));
        else if (ext == u"icns")
            QVERIFY(picture.scaled(16, 16).save(path, "ICNS"));
        else
            QVERIFY(picture.save(path, ext == u"jpg" || ext == u"jpeg" ? "JPEG" : nullptr, 100));

        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QVERIFY(form->LoadImageFile(path));
        const QImage shown = form->ImageControl1->Bitmap().Image();
        // Icon files hold fixed square sizes, so the picture was scaled to 16 x 16 before saving
        // and comes back at that size.
        const QSize expected = ext == u"icns" ? QSize(16, 16) : QSize(8, 6);
        QCOMPARE(shown.size(), expected);
        // Samples column 1 and the last but one, for 8 x 6 the points (1, 3) and (6, 3). They lie
        // away from the middle edge, where lossy formats mix the colours, and the wide thresholds
        // allow for compression.
        const QRgb left = shown.pixel(1, expected.height() / 2);
        const QRgb right = shown.pixel(expected.width() - 2, expected.height() / 2);
        QVERIFY2(qRed(left) > 200 && qBlue(left) < 60, qPrintable(QString::number(left, 16)));
        QVERIFY2(qBlue(right) > 200 && qRed(right) < 60, qPrintable(QString::number(right, 16)));
    }

    void theRegistryListsNineTypesInTableOrder() {
        QCOMPARE(TBitmapCodecManager::GetFileTypes(), ImageTypeList);
        QCOMPARE(TBitmapCodecManager::GetFilterString(), FilterString);
        // The case of the extension does not matter, but it must match as a whole: .jp is refused
        // although .jpg is registered.
        QVERIFY(TBitmapCodecManager::IsCodecRegistered(QStringLiteral(".JPEG")));
        QVERIFY(!TBitmapCodecManager::IsCodecRegistered(QStringLiteral(".jp")));
    }

    void aHundredMegapixelPhotoStillOpens() {
        // Above Qt's own default limit of about 33 megapixels.
        QImage big(10000, 10000, QImage::Format_RGB32);
        big.fill(qRgb(10, 20, 30));
        // Marks the very last pixel, so a picture that was cut short or scaled down cannot pass.
        big.setPixel(9999, 9999, qRgb(200, 100, 50));
        const QString path = file(QStringLiteral("big.png"));
        // PNG is lossless, so the quality value affects only the compression and not the pixel
        // compared below.
        QVERIFY(big.save(path, "PNG", 80));
        // Frees the 400 million bytes of the source (10000 x 10000 pixels of 4 bytes) before
        // loading allocates as much again.
        big = QImage();
        const QImage shown = TBitmapCodecManager::LoadFromFile(path);
        QCOMPARE(shown.size(), QSize(10000, 10000));
        QCOMPARE(shown.pixel(9999, 9999), qRgb(200, 100, 50));
        QFile::remove(path);
    }

    void anEmbeddedColourProfileIsConvertedToSrgb() {
        QImage wide(4, 4, QImage::Format_RGB32);
        wide.fill(qRgb(40, 160, 90));
        wide.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        // Saving as PNG stores the colour space in the file, where the loader has to find it.
        const QString path = file(QStringLiteral("adobe.png"));
        QVERIFY(wide.save(path));
        const QImage shown = TBitmapCodecManager::LoadFromFile(path);
        const QImage expected = wide.convertedToColorSpace(QColorSpace::SRgb);
        QCOMPARE(shown.colorSpace(), QColorSpace(QColorSpace::SRgb));
        // Guards the next comparison: without a difference between raw and converted values, a
        // loader that ignored the profile would pass too.
        QVERIFY(shown.pixel(1, 1) != wide.pixel(1, 1));
        QCOMPARE(shown.pixel(1, 1), expected.pixel(1, 1));
    }

    void aHighDensityScreenShowsNaturalSizeCrisp() {
        // The check of the variable inside this branch stops a recursion: a child whose screen is
        // still below twice the density fails there instead of starting a child of its own.
        if (qApp->devicePixelRatio() < 2) {
            // The scale factor is fixed when the application starts: the checks run in a copy
            // of this program on a screen of twice the density, the checkerboard's too.
            QVERIFY2(!qEnvironmentVariableIsSet("QT_SCALE_FACTOR"),
                     "QT_SCALE_FACTOR is set but the screen is not of twice the density");
            const QStringList cases = {QStringLiteral("aHighDensityScreenShowsNaturalSizeCrisp"),
                                       QStringLiteral("aReducedCheckerboardIsAveragedToGrey")};
            QProcess child;
            // Starts from the full environment and adds one variable, so that settings such as the
            // display or library paths still reach the child.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(), cases);
            QVERIFY(child.waitForFinished(240000));
            const QString output = QString::fromUtf8(child.readAll());
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     qPrintable(output));
            // Exit code 0 is not enough, since a skipped test gives that too. The text follows Qt
            // Test's plain output to the space, so renaming the class or one of the two slots
            // means changing it here as well.
            for (const QString &name : cases)
                QVERIFY2(output.contains(QStringLiteral("PASS   : tst_Window::") + name +
                                         QStringLiteral("()")),
                         qPrintable(output));
            return;
        }
        const QString path = file(QStringLiteral("crisp.png"));
        QVERIFY(halves(40, 30).save(path));
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QVERIFY(form->LoadImageFile(path));
        const QImage shown = form->ImageControl1->Widget()->grab().toImage();
        // 40 x 30 picture pixels at two device pixels each way give 80 x 60. The 20 red columns
        // then cover device columns 0 to 39, and blue starts at 40.
        QCOMPARE(shown.size(), QSize(80, 60));
        // Every picture pixel is a block of device pixels: no blending across the edge.
        QCOMPARE(shown.pixel(39, 30), qRgb(255, 0, 0));
        QCOMPARE(shown.pixel(40, 30), qRgb(0, 0, 255));
        // Fitted, the rendition is made at device resolution.
        setViewport(form, 20, 20);
        QTest::mouseClick(form->CheckBox1->Widget(), Qt::LeftButton);
        // The smaller ratio is 20 / 40 = 0.5, so the picture takes 20 x 15 units on screen, which
        // is 40 x 30 device pixels.
        QCOMPARE(form->ImageControl1->Scale().X, 0.5f);
        QCOMPARE(form->ImageControl1->Widget()->grab().toImage().size(), QSize(40, 30));
    }

    void naturalSizeStartsAtTheTopLeftAfterEveryLoad() {
        const QString path = file(QStringLiteral("big.png"));
        // Larger than the image area of the default window in both directions, so that both scroll
        // bars appear and have room to move.
        QVERIFY(halves(900, 700).save(path));
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QVERIFY(form->LoadImageFile(path));
        QScrollArea *area = areaOf(form);
        QVERIFY(area->horizontalScrollBar()->isVisible());
        QVERIFY(area->verticalScrollBar()->isVisible());
        area->horizontalScrollBar()->setValue(200);
        area->verticalScrollBar()->setValue(100);
        // Resizing at natural size keeps the scroll position.
        form->SetClientWidth(form->ClientWidth() + 30);
        QCOMPARE(area->horizontalScrollBar()->value(), 200);
        QVERIFY(form->LoadImageFile(path));
        // Loading the same file again has to reset both positions, even though the size of the
        // picture has not changed.
        QCOMPARE(area->horizontalScrollBar()->value(), 0);
        QCOMPARE(area->verticalScrollBar()->value(), 0);
        const QImage viewport = area->viewport()->grab().toImage();
        QCOMPARE(viewport.pixel(0, 0), qRgb(255, 0, 0));
        // The client size is that of the viewport, without the space taken by the visible scroll
        // bars.
        QCOMPARE(form->ScrollBox1->ClientWidth(), float(area->viewport()->width()));
        QCOMPARE(form->ScrollBox1->ClientHeight(), float(area->viewport()->height()));
    }

    void fitUsesTheSmallerRatioAndEnlarges_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<float>("factor");
        // The ratios are 300 / 100 = 3 and 300 / 50 = 6, and the smaller one wins. In the next row
        // 250 / 1000 = 0.25 wins against 0.5.
        QTest::newRow("a small picture is enlarged") << QSize(100, 50) << QSize(300, 300) << 3.f;
        QTest::newRow("a large one is reduced") << QSize(1000, 500) << QSize(250, 250) << 0.25f;
        QTest::newRow("equal ratios take the width's") << QSize(200, 100) << QSize(400, 200) << 2.f;
    }
    void fitUsesTheSmallerRatioAndEnlarges() {
        QFETCH(QSize, picture);
        QFETCH(QSize, viewport);
        QFETCH(float, factor);
        const QString path = file(QStringLiteral("fit.png"));
        QVERIFY(halves(picture.width(), picture.height()).save(path));
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        // Sized first: a resize with no picture shows the scroll bars again.
        setViewport(form, viewport.width(), viewport.height());
        QTest::mouseClick(form->CheckBox1->Widget(), Qt::LeftButton);
        QVERIFY(form->CheckBox1->IsChecked());
        QVERIFY(!form->ScrollBox1->ShowScrollBars());
        QVERIFY(form->LoadImageFile(path));
        QCOMPARE(form->ScrollBox1->ClientWidth(), float(viewport.width()));
        QCOMPARE(form->ImageControl1->Scale().X, factor);
        QCOMPARE(form->ImageControl1->Scale().Y, factor);
        // The control keeps the picture's own size as its width; the enlargement is carried by
        // Scale alone.
        QCOMPARE(form->ImageControl1->Width(), float(picture.width()));
        const QImage shown = areaOf(form)->viewport()->grab().toImage();
        const int w = int(picture.width() * factor), h = int(picture.height() * factor);
        // Looks just inside the bottom left and top right corners. For the first row the picture
        // covers 300 x 150, so the points are (2, 148) and (298, 2).
        QCOMPARE(shown.pixel(2, h - 2), qRgb(255, 0, 0));
        QCOMPARE(shown.pixel(w - 2, 2), qRgb(0, 0, 255));
        // The outside is tested only where the picture leaves room. In the first row it fills the
        // width (302 is not below 300), but below it there is space, so only the second test
        // applies.
        if (w + 2 < shown.width())
            QVERIFY(shown.pixel(w + 1, 2) != qRgb(0, 0, 255));
        if (h + 2 < shown.height())
            QVERIFY(shown.pixel(2, h + 1) != qRgb(255, 0, 0));
        // A resize refits.
        setViewport(form, viewport.width() / 2, viewport.height());
        QCOMPARE(form->ImageControl1->Scale().X,
                 std::min(float(viewport.width() / 2) / float(picture.width()),
                          float(viewport.height()) / float(picture.height())));
        // Unticking returns to natural size, scroll bars on.
        QTest::mouseClick(form->CheckBox1->Widget(), Qt::LeftButton);
        QCOMPARE(form->ImageControl1->Scale().X, 1.f);
        QVERIFY(form->ScrollBox1->ShowScrollBars());
    }

    void aReducedCheckerboardIsAveragedToGrey() {
        QImage board(500, 500, QImage::Format_RGB32);
        // Picking single pixels would keep pure black and white. With averaging, one shown pixel
        // covers 5 x 5 board pixels, 13 of one colour and 12 of the other, which gives a grey of
        // about 122 or 133.
        for (int y = 0; y < 500; ++y)
            for (int x = 0; x < 500; ++x)
                board.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        const QString path = file(QStringLiteral("board.png"));
        QVERIFY(board.save(path));
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        setViewport(form, 100, 100);
        QTest::mouseClick(form->CheckBox1->Widget(), Qt::LeftButton);
        QVERIFY(form->LoadImageFile(path));
        QCOMPARE(form->ImageControl1->Scale().X, 0.2f);
        const QImage shown = form->ImageControl1->Widget()->grab().toImage();
        // The test also runs in the child process at twice the density, where the grab is 200
        // pixels wide instead of 100.
        const int device = int(100 * form->Widget()->devicePixelRatioF());
        QCOMPARE(shown.size(), QSize(device, device));
        QVERIFY2(standardDeviationOfGrey(shown) < 20,
                 qPrintable(QString::number(standardDeviationOfGrey(shown))));
        // A small deviation alone would also fit a uniformly black or white picture, so the centre
        // has to be near middle grey.
        QVERIFY(std::abs(qGray(shown.pixel(device / 2, device / 2)) - 128) < 30);
    }

    void fitBoxWithoutPictureOnlyTogglesScrollBars() {
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QTest::mouseClick(form->CheckBox1->Widget(), Qt::LeftButton);
        QVERIFY(!form->ScrollBox1->ShowScrollBars());
        // A resize with no picture shows them again although the box is ticked.
        form->SetClientHeight(form->ClientHeight() + 10);
        QVERIFY(form->ScrollBox1->ShowScrollBars());
        QCOMPARE(form->ImageControl1->Height(), form->ScrollBox1->ClientHeight());
    }

    void clickOnTheEmptyAreaOpensTheControlsOwnDialog() {
        const QString path = file(QStringLiteral("clicked.png"));
        QVERIFY(halves(20, 10).save(path));
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QString directory;
        const auto watch = OnNextModal<QFileDialog>([&](QFileDialog *dialog) {
            directory = dialog->directory().absolutePath();
            AcceptFile(dialog, path);
        });
        QWidget *area = areaOf(form)->viewport();
        // Aims 3 pixels inside the bottom right corner of the viewport, which hits the control
        // only because it fills the whole area while it is empty.
        QTest::mouseClick(form->ImageControl1->Widget(), Qt::LeftButton, {},
                          QPoint(area->width() - 3, area->height() - 3));
        QTRY_COMPARE(form->ImageControl1->Bitmap().Width(), 20);
        QCOMPARE(form->ImageControl1->Width(), 20.f);
        // The control loads this file by itself: the picture changes, but the status line and the
        // folder selection stay as they were, unlike after the form's open command.
        QCOMPARE(form->Label1->Text(), QString());
        QCOMPARE(form->ComboBox1->ItemIndex(), -1);
    }

    void aDropIsAcceptedForAnExistingRegisteredFile() {
        const QString path = file(QStringLiteral("dropped.PNG"));
        QVERIFY(halves(20, 10).save(path, "PNG"));
        QVERIFY(halves(20, 10).save(file("dropped.tiff"), "TIFF"));
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        QWidget *target = form->ImageControl1->Widget();
        // Sends the drop only if the enter event was accepted, as a real drag would. The mime data
        // lives on the stack of this lambda and is used by both events.
        auto drag = [&](const QString &p) {
            QMimeData data;
            // The second file has an unregistered extension in every call, so the answer must
            // depend on the first one alone.
            data.setUrls({QUrl::fromLocalFile(p), QUrl::fromLocalFile(file("dropped.tiff"))});
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(target, &enter);
            if (!enter.isAccepted())
                return false;
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(target, &drop);
            return drop.isAccepted();
        };
        // The three refusals have different causes: an unregistered extension, a missing file and
        // a folder. The accepted file has its extension in capitals, so case must not matter here
        // either.
        QVERIFY(!drag(file("dropped.tiff")));
        QVERIFY(!drag(file("nothing.png")));
        QVERIFY(!drag(files_.path()));
        QVERIFY(form->ImageControl1->Bitmap().IsEmpty());
        QVERIFY(drag(path));
        QCOMPARE(form->ImageControl1->Bitmap().Width(), 20);
        QCOMPARE(form->Label1->Text(), QString());
    }

    void closeKeysRunTheCloseHandlerOnce_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Ctrl+W closes the window") << int(Qt::Key_W);
        QTest::newRow("Ctrl+Q quits the same way") << int(Qt::Key_Q);
    }
    void closeKeysRunTheCloseHandlerOnce() {
        QFETCH(int, key);
        ViewerSession session(exeFolder());
        TForm1 *form = session.form;
        int closes = 0;
        const auto close = form->OnClose;
        // Wraps the form's own handler to count the calls. The original still has to run, because
        // the saved settings and the end of the program checked below depend on it.
        form->OnClose = [&](TObject *s, TCloseAction &a) {
            ++closes;
            QCOMPARE(a, TCloseAction::caHide);
            close(s, a);
        };
        // Shortcuts are delivered only to an active window, so the test waits for that before it
        // presses the key.
        QVERIFY(QTest::qWaitForWindowActive(form->Widget()));
        QTest::keyClick(form->Widget(), Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(closes, 1);
        QVERIFY(!form->Widget()->isVisible());
        QTRY_VERIFY(Application->Terminated());
        // Closing writes the settings file, while starting alone does not.
        QVERIFY(QFile::exists(exe_.filePath(QStringLiteral("imageviewer.ini"))));
    }
};

// The class is declared in a source file, so the generated meta-object code has to be included
// after it; without that include the Q_OBJECT class would not link.
VIEWER_TEST_MAIN(tst_Window)
#include "tst_window.moc"
