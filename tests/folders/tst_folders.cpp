/*
 * Drives the viewer's form with simulated clicks and keys and checks that the folder box, the file
 * list, the path label and the shown picture agree afterwards. A test builds its folders under a
 * shared temporary directory, starts a ViewerSession on the executable's folder, may add history
 * entries above the two fixed ones, and then compares the form's state. Where the number of
 * refills matters, an Activity is attached after the setup steps, so that it counts just what the
 * tested action causes. HOME points to a temporary folder, which makes the expected entry lists
 * exact.
 */
#include "environmentscope.h"
#include "fiforescue.h"
#include "folderfixtures.h"
#include "viewertest.h"

#include <QComboBox>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <random>

namespace {
// qRgb sets alpha to 255, so these values can be compared directly with a pixel read from an RGB32
// picture.
const QRgb Red = qRgb(255, 0, 0);
const QRgb Green = qRgb(0, 255, 0);
const QRgb Blue = qRgb(0, 0, 255);

// Tests need the Qt widget behind the control to send it events. The cast gives null for a widget
// of another type, and the callers rely on it being a QListView.
QListView *listView(TForm1 *form) {
    return qobject_cast<QListView *>(form->ListBox1->Widget());
}
QComboBox *comboBox(TForm1 *form) {
    return qobject_cast<QComboBox *>(form->ComboBox1->Widget());
}

// Reads the entries from the control, not from the widget. Tests compare the widget's current text
// or index separately to show that both sides agree.
QStringList folderEntries(TForm1 *form) {
    return form->ComboBox1->Items().ToStringList();
}
QStringList names(TForm1 *form) {
    return form->ListBox1->Items().ToStringList();
}

// What the list widget shows, read back from its model.
QStringList shownNames(TForm1 *form) {
    QStringList shown;
    const QAbstractItemModel *model = listView(form)->model();
    for (int row = 0; row < model->rowCount(); ++row)
        shown.append(model->index(row, 0).data().toString());
    return shown;
}

// The colour of the top left pixel stands for the whole picture, since the fixtures are filled
// with one colour. An empty picture gives 0, which has alpha 0 and so differs from Red, Green and
// Blue.
QRgb shownColour(TForm1 *form) {
    const QImage &image = form->ImageControl1->Bitmap().Image();
    return image.isNull() ? 0 : image.pixel(0, 0);
}

// Opens the closed folder box with a click and clicks entry index in its drop-down list.
[[nodiscard]] bool chooseFolderEntry(TForm1 *form, int index) {
    // The box must be closed on entry, because the first click is meant to open it. False means
    // that the list did not open, that the entry lies outside its visible part, or that the list
    // stayed open after the click.
    QComboBox *combo = comboBox(form);
    QTest::mouseClick(combo, Qt::LeftButton);
    QAbstractItemView *popup = combo->view();
    if (!QTest::qWaitFor([popup] { return popup->isVisible(); }))
        return false;
    // The list is not scrolled here. An entry whose centre is out of view is refused, as a click
    // there would miss it.
    const QRect rect = popup->visualRect(popup->model()->index(index, 0));
    if (!popup->viewport()->rect().contains(rect.center()))
        return false;
    // The drop-down list ignores a release that comes too soon after the click that opened it.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, rect.center());
    return QTest::qWaitFor([popup] { return !popup->isVisible(); });
}

// True means only that the click was sent to a row that exists. Whether the row became selected or
// its picture loaded is for the caller to check.
[[nodiscard]] bool clickName(TForm1 *form, int row) {
    QListView *view = listView(form);
    const QModelIndex index = view->model()->index(row, 0);
    if (!index.isValid())
        return false;
    // Scrolling has to come first: visualRect gives viewport coordinates, which change when the
    // view scrolls.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    return true;
}

// Clicks the open button and confirms path in the open dialog.
[[nodiscard]] bool openThroughDialog(TForm1 *form, const QString &path) {
    // The handler is set up before the click because a modal dialog can keep the click from
    // returning until it closes. Seen then tells whether a dialog came up at all.
    const auto dialog =
        OnNextModal<QFileDialog>([path](QFileDialog *dialog) { AcceptFile(dialog, path); });
    QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton);
    return dialog.Seen();
}

// Counts refills and runs of the folder box's change handler. Each refill of a folder that
// holds image files resets the list's model twice: once cleared, once filled.
class Activity {
public:
    // Create it once the form has its change handler, which the new handler calls in turn. The spy
    // stays tied to the model the list has at this moment.
    explicit Activity(TForm1 *form)
        : resets_(listView(form)->model(), &QAbstractItemModel::modelReset),
          changes_(std::make_shared<int>(0)) {
        const TNotifyEvent change = form->ComboBox1->OnChange;
        // The new handler stays in OnChange when the Activity is gone, so it shares ownership of
        // the counter instead of pointing into the object. It counts before it forwards, so a run
        // started from within another run is counted as well.
        form->ComboBox1->OnChange = [change, changes = changes_](TObject *sender) {
            ++*changes;
            change(sender);
        };
    }
    // Integer division hides a half-done refill: one reset gives 0 refills, three give 1. Use
    // resets where a lone clearing has to be noticed.
    int refills() const { return int(resets_.count()) / 2; }
    int resets() const { return int(resets_.count()); }
    int changes() const { return *changes_; }
    void clear() {
        resets_.clear();
        *changes_ = 0;
    }

private:
    QSignalSpy resets_;
    std::shared_ptr<int> changes_;
};

enum class Entry { Png, Jpeg, Folder, LinkToImage, DanglingLink, LinkToFolder, Fifo };
} // namespace
// QFETCH carries the value in a QVariant, which needs the type declared as a metatype. The macro
// specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Entry)

class tst_Folders : public QObject {
    Q_OBJECT

    QTemporaryDir exe_;   // where the executable "lies": its folder entry
    QTemporaryDir home_;  // HOME while the tests run
    QTemporaryDir files_; // folders of pictures
    // Must be declared after home_, since members are initialised in order of declaration and this
    // one reads the path of home_.
    EnvironmentScope homeVariable_{"HOME", QFile::encodeName(home_.path())};
    int folders_ = 0;

    // Entries are compared as plain strings. This one ends in "/", while the home entry is
    // expected without it.
    QString exeEntry() const { return exe_.path() + u'/'; }
    // A new empty folder, its path without a trailing "/".
    QString newFolder() {
        // The counter is raised before use and lasts for the whole run, so the folders are f1, f2
        // and so on, and no two tests share one. An empty string means that the folder could not
        // be made.
        const QString path = files_.filePath(QStringLiteral("f%1").arg(++folders_));
        return QDir().mkpath(path) ? path : QString();
    }
    // A folder holding one picture named name in colour, as a history entry (trailing "/").
    QString folderWith(const QString &name, QRgb colour) {
        const QString folder = newFolder();
        return writePicture(folder + u'/' + name, colour) ? folder + u'/' : QString();
    }

private slots:
    void initTestCase() {
        // These files are shared by all tests: choosing the home entry has to list just a.png,
        // with notes.txt left out, and the executable's entry just icon.png.
        QVERIFY(writePicture(home_.filePath(QStringLiteral("a.png")), Green));
        QVERIFY(writeBytes(home_.filePath(QStringLiteral("notes.txt")), "x"));
        QVERIFY(writePicture(exe_.filePath(QStringLiteral("icon.png")), Blue));
    }

    // The name is kept as bytes because one row is not valid UTF-8. The loads column counts only
    // for listed names, as the test ends early for the others.
    void listingRulesApplyToEachName_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("loads");
        QTest::newRow("Photo.JPG is listed as spelled and loads")
            << QByteArray("Photo.JPG") << Entry::Jpeg << true << true;
        QTest::newRow("archive.tar.gz has the extension .gz")
            << QByteArray("archive.tar.gz") << Entry::Png << false << false;
        QTest::newRow("README has no extension")
            << QByteArray("README") << Entry::Png << false << false;
        QTest::newRow(".png has only a first-character dot")
            << QByteArray(".png") << Entry::Png << false << false;
        QTest::newRow(".thumb.png is listed and loads")
            << QByteArray(".thumb.png") << Entry::Png << true << true;
        QTest::newRow("._photo.jpg is listed and loads")
            << QByteArray("._photo.jpg") << Entry::Jpeg << true << true;
        // This row and the next two fit a check that looks for the extension inside a text of
        // known ones: "." and ".jp" both occur in ".jpg", but ".tiff" does not occur in ".tif".
        QTest::newRow("a name ending in a dot is listed and shows nothing")
            << QByteArray("picture.") << Entry::Png << true << false;
        QTest::newRow(".jp is a part of .jpg: listed, shows nothing")
            << QByteArray("x.jp") << Entry::Jpeg << true << false;
        QTest::newRow(".tiff is longer than .tif: not listed")
            << QByteArray("y.tiff") << Entry::Png << false << false;
        QTest::newRow("a subfolder named album.png is not listed")
            << QByteArray("album.png") << Entry::Folder << false << false;
        QTest::newRow("a link to an image is listed and loads")
            << QByteArray("cover.png") << Entry::LinkToImage << true << true;
        QTest::newRow("a dangling link is listed and shows nothing")
            << QByteArray("old.png") << Entry::DanglingLink << true << false;
        QTest::newRow("a link to a folder is not listed")
            << QByteArray("dir.png") << Entry::LinkToFolder << false << false;
        QTest::newRow("a FIFO is listed and shows nothing without blocking")
            << QByteArray("pipe.png") << Entry::Fifo << true << false;
        QTest::newRow("a name that is not UTF-8 is left out")
            << QByteArray("bad\xff\xfe.png") << Entry::Png << false << false;
        QTest::newRow("spaces are kept")
            << QByteArray(" my holiday 01 .png") << Entry::Png << true << true;
        QTest::newRow("Unicode is kept as spelled")
            << QStringLiteral("写真 Ünïcode.PNG").toUtf8() << Entry::Png << true << true;
    }
    void listingRulesApplyToEachName() {
        QFETCH(QByteArray, name);
        QFETCH(Entry, entry);
        QFETCH(bool, listed);
        QFETCH(bool, loads);
        const QString folder = newFolder();
        // Link targets live in a second folder, so that the listed folder holds exactly one name.
        const QString elsewhere = newFolder();
        const QString text = QString::fromUtf8(name);
        const QString path = folder + u'/' + text;
        // Runs on every way out, including a failed check, and after the session declared below it
        // has ended. For the subfolder row unlink fails, and the temporary directory removes that
        // folder itself.
        const auto removeRawName = qScopeGuard([&] { removeRawNamedFile(folder, name); });
        switch (entry) {
        case Entry::Png:
            // Decoding replaces invalid bytes with U+FFFD, so encoding the text again gives other
            // bytes. That sends the row with 0xFF and 0xFE to the raw writer, since a QString path
            // could not spell the name.
            if (text.toUtf8() == name)
                QVERIFY(writePicture(path, Red));
            else
                QVERIFY(writeRawNamedFile(folder, name));
            break;
        case Entry::Jpeg:
            QVERIFY(writePicture(path, Red, "JPEG"));
            break;
        case Entry::Folder:
            QVERIFY(QDir().mkdir(path));
            break;
        case Entry::LinkToImage:
            QVERIFY(writePicture(elsewhere + QStringLiteral("/target.png"), Red));
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/target.png"), path));
            break;
        case Entry::DanglingLink:
            QVERIFY(QFile::link(elsewhere + QStringLiteral("/gone.png"), path));
            break;
        case Entry::LinkToFolder:
            QVERIFY(QFile::link(elsewhere, path));
            break;
        case Entry::Fifo:
            QVERIFY(makeFifo(path));
            break;
        }
        // Makes sure that the file system stored the name byte for byte. Otherwise a missing entry
        // could come from the fixture and not from the listing rules.
        QCOMPARE(readdirNames(folder), QList<QByteArray>{name});

        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        form->ComboBox1->Items().Insert(0, folder + u'/');
        form->ComboBox1->SetItemIndex(0);
        QCOMPARE(names(form), listed ? QStringList{text} : QStringList());
        // The control's items and the widget's model are read separately, so a list that is filled
        // but not displayed fails here.
        QCOMPARE(shownNames(form), names(form));
        QCOMPARE(form->ListBox1->ItemIndex(), -1);
        if (!listed)
            return;

        {
            // Opening a FIFO for reading normally waits for a writer, which would hang the test.
            // The rescue covers just the click, and a count of 0 shows that the viewer did not
            // need it.
            std::optional<FifoRescue> rescue;
            if (entry == Entry::Fifo)
                rescue.emplace(path);
            QVERIFY(clickName(form, 0));
            if (rescue)
                QVERIFY2(rescue->Rescues() == 0, "choosing the name blocked on the FIFO");
        }
        QCOMPARE(form->ListBox1->ItemIndex(), 0);
        if (loads) {
            QCOMPARE(form->Label1->Text(), folder + u'/' + text);
            // JPEG is lossy, so pure red may come back slightly changed, and limits are used for
            // both formats. An empty picture reads as 0 and fails the test for red.
            QVERIFY(qRed(shownColour(form)) > 200 && qGreen(shownColour(form)) < 50);
        } else {
            QCOMPARE(form->Label1->Text(), QString());
            QVERIFY(form->ImageControl1->Bitmap().IsEmpty());
        }
    }

    void namesComeInTheFileSystemsOrder() {
        const QString folder = newFolder();
        QStringList created;
        // Gives p00.png to p39.png mixed with t0.txt to t39.txt. The content is a single byte,
        // because no file is opened as a picture here.
        for (int i = 0; i < 40; ++i)
            created << QStringLiteral("p%1.png").arg(i, 2, 10, QLatin1Char('0'))
                    << QStringLiteral("t%1.txt").arg(i);
        // The fixed seed repeats the same creation order on each run with the same standard
        // library.
        std::shuffle(created.begin(), created.end(), std::mt19937(7));
        for (const QString &name : created)
            QVERIFY(writeBytes(folder + u'/' + name, "x"));
        QStringList expected;
        for (const QByteArray &name : readdirNames(folder))
            if (name.endsWith(".png"))
                expected.append(QString::fromUtf8(name));
        QStringList sorted = expected;
        sorted.sort();
        // If readdir happened to deliver sorted names, a viewer that sorts would pass as well, so
        // the test fails here instead of proving nothing.
        QVERIFY2(expected != sorted, "the fixture needs an unsorted directory order");

        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        form->ComboBox1->Items().Insert(0, folder + u'/');
        form->ComboBox1->SetItemIndex(0);
        QCOMPARE(names(form), expected);
        QCOMPARE(shownNames(form), expected);
    }

    void aVanishedHistoryFolderIsReportedOnceAndStaysOnTop() {
        const QString kept = folderWith(QStringLiteral("k.png"), Red);
        const QString gone = folderWith(QStringLiteral("g.png"), Blue);
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        form->ComboBox1->Items().Insert(0, kept);
        form->ComboBox1->Items().Insert(1, gone);
        // Choosing the top entry first gives the list a name, so its being empty later shows that
        // the failed refill cleared it.
        QVERIFY(chooseFolderEntry(form, 0));
        QCOMPARE(names(form), QStringList{"k.png"});
        QVERIFY(QDir(gone).removeRecursively());

        Activity activity(form);
        QStringList reports;
        // Only the next message box is answered. A second report would stay open, and the short
        // wait and the check for an active modal widget below would find it.
        const auto report = OnNextModal<QMessageBox>([&](QMessageBox *box) {
            reports << box->text();
            box->button(QMessageBox::Ok)->click();
        });
        QVERIFY(chooseFolderEntry(form, 1));
        QTRY_COMPARE(reports, QStringList{"指定されたパスが見つかりません."});
        QTest::qWait(100);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QCOMPARE(reports.size(), 1);
        QCOMPARE(names(form), QStringList());
        QCOMPARE(shownNames(form), QStringList());
        // The entries were kept, gone, executable, home. The chosen folder moves to the top
        // although it can't be read.
        QCOMPARE(folderEntries(form), QStringList({gone, kept, exeEntry(), home_.path()}));
        QCOMPARE(form->ComboBox1->ItemIndex(), 0);
        QCOMPARE(comboBox(form)->currentText(), gone);
        // The inner refill cleared the list and failed; the outer one never ran.
        QCOMPARE(activity.resets(), 1);
        // One run comes from the user's choice, the other from selecting index 0 after the entry
        // has moved there.
        QCOMPARE(activity.changes(), 2);
    }

    void theHomeEntryWithoutATrailingSlashListsAndLoads() {
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        QCOMPARE(folderEntries(form).last(), home_.path());
        QVERIFY(!home_.path().endsWith(u'/'));
        // Without history there are two entries, the executable's folder at 0 and the home folder
        // at 1.
        QVERIFY(chooseFolderEntry(form, 1));
        QCOMPARE(names(form), QStringList{"a.png"});
        QVERIFY(clickName(form, 0));
        // The label shows that a "/" was put between folder and name, which the entry itself does
        // not supply.
        QCOMPARE(form->Label1->Text(), home_.path() + QStringLiteral("/a.png"));
        QCOMPARE(shownColour(form), Green);
    }

    void theOpenCommandRecordsItsFolder() {
        const QString folder = newFolder();
        QVERIFY(writePicture(folder + QStringLiteral("/one.png"), Red));
        QVERIFY(writePicture(folder + QStringLiteral("/two.png"), Blue));
        QVERIFY(writeBytes(folder + QStringLiteral("/notes.txt"), "x"));
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        Activity activity(form);

        QVERIFY(openThroughDialog(form, folder + QStringLiteral("/one.png")));
        QCOMPARE(form->Label1->Text(), folder + QStringLiteral("/one.png"));
        QCOMPARE(folderEntries(form), QStringList({folder + u'/', exeEntry(), home_.path()}));
        QCOMPARE(form->ComboBox1->ItemIndex(), 0);
        QCOMPARE(comboBox(form)->currentText(), folder + u'/');
        // Compared as sets, since the order of the names is up to the file system.
        QCOMPARE(QSet<QString>(names(form).cbegin(), names(form).cend()),
                 QSet<QString>({"one.png", "two.png"}));
        QCOMPARE(form->ListBox1->ItemIndex(), -1);
        // Two refills with one handler run: the new top entry causes one through the handler, the
        // open command another without it. Opening from the same folder again leaves just the
        // second kind, hence 1 and 0 below.
        QCOMPARE(activity.refills(), 2);
        QCOMPARE(activity.changes(), 1);

        activity.clear();
        QVERIFY(openThroughDialog(form, folder + QStringLiteral("/two.png")));
        QCOMPARE(form->Label1->Text(), folder + QStringLiteral("/two.png"));
        QCOMPARE(folderEntries(form), QStringList({folder + u'/', exeEntry(), home_.path()}));
        QCOMPARE(form->ComboBox1->ItemIndex(), 0);
        QCOMPARE(comboBox(form)->currentText(), folder + u'/');
        QCOMPARE(activity.refills(), 1);
        QCOMPARE(activity.changes(), 0);
    }

    // The file list takes the extension of the name alone, the load that of the full path: a
    // file named .png is not listed, and opens through the open button all the same.
    void aNameThatIsOnlyAnExtensionIsUnlistedButOpens() {
        const QString folder = newFolder();
        const QString path = folder + QStringLiteral("/.png");
        QVERIFY(writePicture(path, Red));
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        QVERIFY(openThroughDialog(form, path));
        QCOMPARE(form->Label1->Text(), path);
        QCOMPARE(form->ImageControl1->Bitmap().Image().pixel(0, 0), Red);
        QCOMPARE(folderEntries(form), QStringList({folder + u'/', exeEntry(), home_.path()}));
        QCOMPARE(names(form), QStringList());
    }

    void aFileThatCannotBeShownStillRecordsItsFolder() {
        const QString folder = newFolder();
        // The file starts with the PNG signature, so name and first bytes look right and only
        // decoding fails. It is still listed, because the list goes by the name.
        QVERIFY(writeBytes(folder + QStringLiteral("/damaged.png"), "\x89PNG\r\n\x1a\n garbage"));
        QVERIFY(writePicture(folder + QStringLiteral("/fine.png"), Red));
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        Activity activity(form);
        QVERIFY(openThroughDialog(form, folder + QStringLiteral("/damaged.png")));
        QCOMPARE(form->Label1->Text(), QString());
        QVERIFY(form->ImageControl1->Bitmap().IsEmpty());
        QCOMPARE(folderEntries(form), QStringList({folder + u'/', exeEntry(), home_.path()}));
        QCOMPARE(form->ComboBox1->ItemIndex(), 0);
        QCOMPARE(QSet<QString>(names(form).cbegin(), names(form).cend()),
                 QSet<QString>({"damaged.png", "fine.png"}));
        QCOMPARE(activity.refills(), 2);
    }

    void cancellingTheOpenDialogChangesNothing() {
        const QString h0 = folderWith(QStringLiteral("a.png"), Red);
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        form->ComboBox1->Items().Insert(0, h0);
        // The entries are h0, executable, home, so 2 is the home folder. It keeps its place when
        // chosen, and the index can be compared with 2 afterwards.
        QVERIFY(chooseFolderEntry(form, 2));
        const QStringList entries = folderEntries(form);
        const QStringList listed = names(form);
        Activity activity(form);
        const auto dialog = OnNextModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
        QTest::mouseClick(form->Button1->Widget(), Qt::LeftButton);
        QCOMPARE(folderEntries(form), entries);
        QCOMPARE(form->ComboBox1->ItemIndex(), 2);
        QCOMPARE(names(form), listed);
        // Checks resets and not refills, because a single clearing would count as 0 refills.
        QCOMPARE(activity.resets(), 0);
        QCOMPARE(activity.changes(), 0);
        QCOMPARE(form->Label1->Text(), QString());
    }

    void choosingAFolderEntry_data() {
        QTest::addColumn<int>("chosen");
        // Position i of order holds the old index of the entry expected there: {3, 0, 1, 2, 4, 5}
        // means h3, h0, h1, h2, executable, home.
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<int>("refills");
        QTest::addColumn<QString>("firstName");
        // Entries 0 to 3 are h0 to h3, 4 the executable's folder, 5 the home folder.
        QTest::newRow("h3 moves to the top: two refills")
            << 3 << QList<int>{3, 0, 1, 2, 4, 5} << 2 << "h3.png";
        QTest::newRow("h1 moves to the top: two refills")
            << 1 << QList<int>{1, 0, 2, 3, 4, 5} << 2 << "h1.png";
        QTest::newRow("the top entry stays: one refill")
            << 0 << QList<int>{0, 1, 2, 3, 4, 5} << 1 << "h0.png";
        QTest::newRow("the executable's folder stays: one refill")
            << 4 << QList<int>{0, 1, 2, 3, 4, 5} << 1 << "icon.png";
        QTest::newRow("the home folder stays: one refill")
            << 5 << QList<int>{0, 1, 2, 3, 4, 5} << 1 << "a.png";
    }
    void choosingAFolderEntry() {
        QFETCH(int, chosen);
        QFETCH(QList<int>, order);
        QFETCH(int, refills);
        QFETCH(QString, firstName);
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        for (int i = 0; i < 4; ++i)
            form->ComboBox1->Items().Insert(i, folderWith(QStringLiteral("h%1.png").arg(i), Red));
        const QStringList before = folderEntries(form);
        QStringList expected;
        for (int i : order)
            expected.append(before.at(i));
        Activity activity(form);
        QVERIFY(chooseFolderEntry(form, chosen));
        QCOMPARE(folderEntries(form), expected);
        // History entries end up at index 0, whether they moved or were there already. The two
        // fixed entries stay where they are and keep their index.
        const int selected = chosen < 4 ? 0 : chosen;
        QCOMPARE(form->ComboBox1->ItemIndex(), selected);
        QCOMPARE(comboBox(form)->currentIndex(), selected);
        QCOMPARE(comboBox(form)->currentText(), before.at(chosen));
        QCOMPARE(names(form), QStringList{firstName});
        QCOMPARE(activity.refills(), refills);
        // Each run of the handler refills the list once, so both counts are equal: 2 when the
        // entry moves and is selected anew, 1 when it stays.
        QCOMPARE(activity.changes(), refills);
    }

    void steppingTheClosedFolderBoxDownSwapsTheFirstTwoEntries() {
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        QStringList history;
        for (int i = 0; i < 3; ++i) {
            history.append(folderWith(QStringLiteral("h%1.png").arg(i), Red));
            form->ComboBox1->Items().Insert(i, history.last());
        }
        // Puts the selection on index 0, so that the first Down key goes to index 1.
        QVERIFY(chooseFolderEntry(form, 0));
        Activity activity(form);
        QTest::keyClick(comboBox(form), Qt::Key_Down);
        QCOMPARE(folderEntries(form),
                 QStringList({history[1], history[0], history[2], exeEntry(), home_.path()}));
        QCOMPARE(form->ComboBox1->ItemIndex(), 0);
        QCOMPARE(comboBox(form)->currentIndex(), 0);
        QCOMPARE(names(form), QStringList{"h1.png"});
        QCOMPARE(activity.refills(), 2);
        // The selection went back to 0 after the move, so Down picks index 1 again, which is now
        // h0. The order goes from h0, h1, h2 to h1, h0, h2 and back, and h2 is never reached this
        // way.
        QTest::keyClick(comboBox(form), Qt::Key_Down);
        QCOMPARE(folderEntries(form),
                 QStringList({history[0], history[1], history[2], exeEntry(), home_.path()}));
        QCOMPARE(names(form), QStringList{"h0.png"});
    }

    void choosingANameLoadsItAndArrowKeysMove() {
        const QString folder = newFolder();
        const QList<std::pair<QString, QRgb>> pictures = {
            {"red.png", Red}, {"green.png", Green}, {"blue.png", Blue}};
        for (const auto &[name, colour] : pictures)
            QVERIFY(writePicture(folder + u'/' + name, colour));
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        form->ComboBox1->Items().Insert(0, folder + u'/');
        QVERIFY(chooseFolderEntry(form, 0));
        const QStringList listed = names(form);
        QCOMPARE(listed.size(), 3);
        // Looks the colour up by name, because the row of a picture depends on the file system's
        // order.
        auto colourOf = [&](int row) {
            for (const auto &[name, colour] : pictures)
                if (name == listed.at(row))
                    return colour;
            return QRgb(0);
        };
        // A failed QCOMPARE returns from the lambda only. The failure is recorded, but the test
        // goes on with its next step.
        auto expectShown = [&](int row) {
            QCOMPARE(form->ListBox1->ItemIndex(), row);
            QCOMPARE(form->Label1->Text(), folder + u'/' + listed.at(row));
            QCOMPARE(shownColour(form), colourOf(row));
        };

        QVERIFY(clickName(form, 1));
        expectShown(1);
        QTest::keyClick(listView(form), Qt::Key_Down);
        expectShown(2);
        QTest::keyClick(listView(form), Qt::Key_Up);
        QTest::keyClick(listView(form), Qt::Key_Up);
        expectShown(0);

        // Choosing the selected name again does not reload it, though the file has changed.
        QVERIFY(writePicture(folder + u'/' + listed.at(0), qRgb(255, 255, 0)));
        QVERIFY(clickName(form, 0));
        // The table still holds the old colour, so this passes only while the picture loaded
        // earlier is on show.
        expectShown(0);
        // Another name and back does, which shows that the change was there to see.
        QVERIFY(clickName(form, 2));
        QVERIFY(clickName(form, 0));
        QCOMPARE(shownColour(form), qRgb(255, 255, 0));
    }

    void afterARefillTheFirstNameLoadsEvenIfItsRowWasSelected() {
        const QString first = folderWith(QStringLiteral("first.png"), Red);
        const QString second = folderWith(QStringLiteral("second.png"), Blue);
        ViewerSession session(exe_.path());
        TForm1 *form = session.form;
        form->ComboBox1->Items().Insert(0, first);
        form->ComboBox1->Items().Insert(1, second);
        QVERIFY(chooseFolderEntry(form, 0));
        QVERIFY(clickName(form, 0));
        QCOMPARE(form->Label1->Text(), first + QStringLiteral("first.png"));

        QVERIFY(chooseFolderEntry(form, 1));
        QCOMPARE(names(form), QStringList{"second.png"});
        // The selection has to be dropped with the old names. If row 0 stayed selected, clicking
        // it would not be a new choice and second.png would not load.
        QCOMPARE(form->ListBox1->ItemIndex(), -1);
        QVERIFY(!listView(form)->selectionModel()->currentIndex().isValid());
        // A refill changes only the list: the label and the picture keep showing the file from the
        // first folder until a name is clicked.
        QCOMPARE(form->Label1->Text(), first + QStringLiteral("first.png"));
        QCOMPARE(shownColour(form), Red);
        QVERIFY(clickName(form, 0));
        QCOMPARE(form->Label1->Text(), second + QStringLiteral("second.png"));
        QCOMPARE(shownColour(form), Blue);
    }
};

// The include after this line brings in the moc output, which is needed here because the Q_OBJECT
// class is defined in a .cpp file.
VIEWER_TEST_MAIN(tst_Folders)
#include "tst_folders.moc"
