// Times the file list's refill for folders of 1,000, 10,000 and 100,000 entries, a fifth of them
// image names, against a plain opendir/readdir of the same folder into a QStringList: the refill
// alone (ListBox1Disp), and as a user gets it, picking the folder in the folder box's popup
// list with the mouse until the refilled list is painted. Each size has two such folders,
// picked in turns as history entries, so that every pick refills.

#include "benchreport.h"
#include "measure.h"
#include "viewertest.h"

#include <QAbstractItemView>
#include <QComboBox>

#include <QStringList>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {
bool makeFolder(const QString &folder, int entries) {
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray base = QFile::encodeName(folder);
    for (int i = 0; i < entries; ++i) {
        const QByteArray name = base + (i % 5 == 0 ? "/picture-%1.png" : "/document-%1.txt");
        const QByteArray path = QString::fromUtf8(name).arg(i).toUtf8();
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

QStringList plainRead(const QString &folder) {
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir))
        names.append(QString::fromUtf8(entry->d_name));
    ::closedir(dir);
    return names;
}

QComboBox *folderBox(TForm1 *form) {
    return qobject_cast<QComboBox *>(form->ComboBox1->Widget());
}

// Opens the folder box's popup list, as a user does before picking (not timed).
void openFolderList(TForm1 *form) {
    folderBox(form)->showPopup();
    [[maybe_unused]] const bool exposed =
        QTest::qWaitForWindowExposed(folderBox(form)->view()->window());
}

// Clicks the popup list's second entry, as a user picks a folder: the entry moves to the top
// and the list is refilled. Then paints the list.
bool pickSecondFolder(TForm1 *form) {
    QAbstractItemView *popup = folderBox(form)->view();
    if (!popup->isVisible())
        return false;
    const QModelIndex second = popup->model()->index(1, 0);
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, popup->visualRect(second).center());
    form->ListBox1->Widget()->repaint();
    QCoreApplication::processEvents();
    return !popup->isVisible() && form->ComboBox1->ItemIndex() == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication application(argc, argv);
    application.Initialize();

    QTemporaryDir exe;
    QTemporaryDir root;
    if (!exe.isValid() || !root.isValid())
        return 1;
    ViewerSession session(exe.path());
    TForm1 *form = session.form;

    PrintBenchHeading("bench_refill");
    MarkdownTable table(
        {QStringLiteral("entries"), QStringLiteral("images"), QStringLiteral("plain read"),
         QStringLiteral("refill"), QStringLiteral("refill / plain"),
         QStringLiteral("picked in the folder box"), QStringLiteral("picked / plain")});
    for (const int entries : {1000, 10000, 100000}) {
        const QString folder = root.filePath(QStringLiteral("n%1").arg(entries));
        const QString twin = root.filePath(QStringLiteral("n%1-twin").arg(entries));
        if (!makeFolder(folder, entries) || !makeFolder(twin, entries)) {
            std::fprintf(stderr, "cannot create the folders of %d entries\n", entries);
            return 1;
        }
        form->ComboBox1->Items().Insert(0, twin + u'/');
        form->ComboBox1->Items().Insert(0, folder + u'/');
        form->ComboBox1->SetItemIndex(-1);
        form->ComboBox1->SetItemIndex(0);
        const int runs = entries >= 100000 ? 9 : 21;

        qsizetype plainCount = 0;
        bool picked = true;
        const std::vector<double> medians = InterleavedMediansMs(
            runs,
            {{[&] { return (plainCount = plainRead(folder).size()) > 0; }},
             {[&] {
                 form->ListBox1Disp();
                 return true;
             }},
             {[&] { return picked = pickSecondFolder(form); }, [form] { openFolderList(form); }}});
        const int listed = form->ListBox1->Items().Count();
        if (!picked || listed != entries / 5 || plainCount != entries + 2) {
            std::fprintf(stderr, "unexpected: %d listed, %lld read, picked %d\n", listed,
                         qlonglong(plainCount), int(picked));
            return 1;
        }
        table.AddRow({QString::number(entries), QString::number(listed), FormatMs(medians[0]),
                      FormatMs(medians[1]), FormatRatio(medians[1], medians[0]),
                      FormatMs(medians[2]), FormatRatio(medians[2], medians[0])});
        form->ComboBox1->Items().Delete(0);
        form->ComboBox1->Items().Delete(0);
    }
    table.Print(QStringLiteral("File list refill"),
                QStringLiteral("Medians of 21 runs (9 for 100,000 entries), the three in turns, "
                               "warm cache; a pick is timed from the click on the entry in the "
                               "open popup list to the refilled list painted."));
    return 0;
}
