#include "viewertest.h"

#include <QHeaderView>
#include <QListView>
#include <QTemporaryDir>
#include <QTreeView>

namespace {
// The corpus folder the dialogs are shown in: long names, sizes in KiB, one type.
const QString Folder = QStringLiteral(CORPUS_DIR "/valid/bmp");

// What in a view does not show whole: "row, column: text (needs N, has M)" for every entry
// whose text needs more than its cell, or whose cell runs past the view's right edge.
QStringList cutEntries(const QAbstractItemView &view, const QHeaderView *header,
                       const QModelIndex &root) {
    QStringList cut;
    const QAbstractItemModel *model = view.model();
    const int rows = std::min(model->rowCount(root), 40);
    const int columns = header ? header->count() : 1;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            if (header && header->isSectionHidden(column))
                continue;
            const QModelIndex index = model->index(row, column, root);
            const QRect cell = view.visualRect(index);
            if (cell.isEmpty() || cell.top() >= view.viewport()->height())
                continue;
            const int needs = view.sizeHintForIndex(index).width();
            if (needs > cell.width() || cell.right() >= view.viewport()->width())
                cut << QStringLiteral("%1, %2: %3 (needs %4, has %5)")
                           .arg(row)
                           .arg(column)
                           .arg(index.data().toString())
                           .arg(needs)
                           .arg(cell.width());
        }
    return cut;
}

// Shows the dialog the folder, waits until its entries are in view, and lists what is cut in
// its detail view's columns and headers and in its side bar.
QStringList cutInDialog(QFileDialog *dialog) {
    dialog->setDirectory(Folder);
    auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *sideBar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
    if (!tree || !sideBar)
        return {QStringLiteral("no detail view or side bar")};
    if (!QTest::qWaitFor(
            [&] { return tree->isVisible() && tree->model()->rowCount(tree->rootIndex()) > 10; }))
        return {QStringLiteral("the folder's entries never came")};
    QTest::qWait(50); // the fit follows the entries' arrival, on the next turn of the loop
    QStringList cut = cutEntries(*tree, tree->header(), tree->rootIndex());
    QHeaderView *header = tree->header();
    for (int column = 0; column < header->count(); ++column)
        if (header->sectionSizeHint(column) > header->sectionSize(column))
            cut << QStringLiteral("header %1: %2")
                       .arg(column)
                       .arg(tree->model()->headerData(column, Qt::Horizontal).toString());
    cut << cutEntries(*sideBar, nullptr, QModelIndex());
    return cut;
}
} // namespace

// Qt's file dialog, as [F] and the image control open it, under the C, German and Japanese
// locales (ctest runs this program under each): every name, size, type and date of a corpus
// folder, the column headers and the side bar's places show whole.
class tst_FileDialog : public QObject {
    Q_OBJECT

    QTemporaryDir exe_;

private slots:
    void theOpenButtonsDialogShowsEveryColumnWhole() {
        ViewerSession session(exe_.path());
        QStringList cut;
        QSize size;
        auto watch = OnNextModal<QFileDialog>([&](QFileDialog *dialog) {
            cut = cutInDialog(dialog);
            size = dialog->size();
            dialog->reject();
        });
        QTest::mouseClick(session.form->Button1->Widget(), Qt::LeftButton);
        qInfo("%s: the dialog is %dx%d", qPrintable(QLocale().name()), size.width(), size.height());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
    }

    void theImageControlsOwnDialogShowsEveryColumnWhole() {
        ViewerSession session(exe_.path());
        QStringList cut;
        auto watch = OnNextModal<QFileDialog>([&](QFileDialog *dialog) {
            cut = cutInDialog(dialog);
            dialog->reject();
        });
        QWidget *image = session.form->ImageControl1->Widget();
        QTest::mouseClick(image, Qt::LeftButton, {}, image->rect().center());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
    }
};

VIEWER_TEST_MAIN(tst_FileDialog)
#include "tst_filedialog.moc"
