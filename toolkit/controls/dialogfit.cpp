#include "dialogfit.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QListView>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// The width a column needs: its widest entry in view or its header, whichever is wider.
int neededWidth(const QTreeView &tree, int column) {
    const QAbstractItemView &view = tree; // where the measure is public
    return std::max(view.sizeHintForColumn(column), tree.header()->sectionSizeHint(column));
}

// Widens each column of the detail view to what it needs; returns how much wider the view
// must become to show them all.
int widenColumns(QTreeView &tree) {
    // The entries measured are the ones laid out in view: lay out those that just came.
    tree.doItemsLayout();
    QHeaderView *header = tree.header();
    int total = 0;
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        const int need = neededWidth(tree, column);
        if (need > header->sectionSize(column))
            header->resizeSection(column, need);
        total += std::max(need, header->sectionSize(column));
    }
    // A scroll bar that comes with the entries takes its width from the view later.
    if (!tree.verticalScrollBar()->isVisible())
        total += tree.verticalScrollBar()->sizeHint().width();
    return total - tree.viewport()->width();
}

// How much wider the side bar must become for its places to show whole.
int sideBarShortfall(QListView &sideBar) {
    if (sideBar.model() == nullptr || sideBar.model()->rowCount() == 0)
        return 0;
    sideBar.doItemsLayout();
    return sideBar.sizeHintForColumn(0) - sideBar.viewport()->width();
}

void fit(QFileDialog &dialog) {
    auto *tree = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *sideBar = dialog.findChild<QListView *>(QStringLiteral("sidebar"));
    auto *splitter = dialog.findChild<QSplitter *>(QStringLiteral("splitter"));
    if (tree == nullptr || sideBar == nullptr || splitter == nullptr || !dialog.isVisible())
        return;
    const int treeShortfall = std::max(0, widenColumns(*tree));
    const int sideShortfall = std::max(0, sideBarShortfall(*sideBar));
    if (treeShortfall == 0 && sideShortfall == 0)
        return;
    QList<int> sizes = splitter->sizes();
    if (sizes.size() == 2) {
        sizes[0] += sideShortfall;
        sizes[1] += treeShortfall;
    }
    int width = dialog.width() + treeShortfall + sideShortfall;
    if (const QScreen *screen = dialog.screen())
        width = std::min(width, screen->availableGeometry().width());
    dialog.resize(width, dialog.height());
    splitter->setSizes(sizes);
}

// Fits once the view has laid out what changed: after the event that showed the dialog or
// brought a folder's entries. A child of the dialog, it goes with it; the dialog's events reach
// it while the dialog is being taken apart too, so it looks at the dialog only in a fit.
class DialogFitter : public QObject {
public:
    explicit DialogFitter(QFileDialog &dialog) : QObject(&dialog), dialog_(dialog) {
        dialog.installEventFilter(this);
        if (auto *model = dialog.findChild<QFileSystemModel *>())
            QObject::connect(model, &QFileSystemModel::directoryLoaded, this,
                             [this] { fitSoon(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && watched == parent())
            fitSoon();
        return false;
    }

private:
    void fitSoon() {
        QTimer::singleShot(0, this, [this] { fit(dialog_); });
    }
    QFileDialog &dialog_;
};

} // namespace

void fitFileDialogToContents(QFileDialog &dialog) {
    new DialogFitter(dialog);
}
