/*
 * Keeps the string lists behind a drop-down box and a list view and carries their changes into the
 * Qt widgets. An edit of a TStrings ends in Changed, which the two ItemList classes override to
 * update the widget's own items; between BeginUpdate and EndUpdate edits are only noted and arrive
 * later as one Reset. The selected index lives in itemIndex_, and showIndex copies it to the
 * widget with signals blocked. A selection made in the widget goes the other way, through
 * chosenByUser, which stores the row and then runs OnChange.
 */
#include "combolist.h"

#include "exceptions.h"
#include "heldkeys.h"
#include "screenupdate.h"
#include "sysutils.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QListView>
#include <QScroller>
#include <QSignalBlocker>
#include <QStringListModel>
#include <QStyledItemDelegate>

// ---- TStrings

int TStrings::IndexOf(const QString &text) const {
    // Returns the first match, so of two names differing only in ASCII case the lower index wins.
    for (qsizetype i = 0; i < items_.size(); ++i)
        if (sameTextAscii(items_.at(i), text))
            return int(i);
    return -1;
}

// count is an exclusive bound. Insert passes Count() + 1, so with three items it accepts 0 to 3,
// where 3 appends, while Delete accepts 0 to 2.
void TStrings::checkIndex(int index, int count) const {
    if (index < 0 || index >= count)
        throw EArgumentOutOfRangeException(
            QStringLiteral("List index out of bounds (%1)").arg(index));
}

void TStrings::Add(const QString &text) {
    Insert(Count(), text);
}

void TStrings::Insert(int index, const QString &text) {
    checkIndex(index, Count() + 1);
    items_.insert(index, text);
    if (Updating())
        changedWhileUpdating_ = true;
    else
        Changed(Change::Inserted, index);
}

void TStrings::Delete(int index) {
    checkIndex(index, Count());
    items_.removeAt(index);
    if (Updating())
        changedWhileUpdating_ = true;
    else
        Changed(Change::Deleted, index);
}

void TStrings::Clear() {
    items_.clear();
    // Runs before Changed, so the list box has dropped its index by the time the Reset makes it
    // show one.
    Cleared();
    if (Updating())
        changedWhileUpdating_ = true;
    else
        Changed(Change::Reset, 0);
}

void TStrings::BeginUpdate() {
    ++updateDepth_;
}

void TStrings::EndUpdate() {
    // Brackets nest and only the outermost end reports. An end without a begin stops at the first
    // test, which keeps the depth from falling below zero.
    if (updateDepth_ == 0 || --updateDepth_ > 0)
        return;
    if (std::exchange(changedWhileUpdating_, false))
        Changed(Change::Reset, 0);
}

// ---- TComboBox

class TComboBox::ItemList : public TStrings {
public:
    explicit ItemList(TComboBox *owner) : owner_(owner) {}

protected:
    void Changed(Change change, int index) override {
        QComboBox *combo = owner_->combo_;
        // Qt selects the first item when an empty box gets one, and clearing moves the index too;
        // unblocked, those signals would reach chosenByUser and run OnChange.
        const QSignalBlocker blocker(combo);
        switch (change) {
        case Change::Inserted:
            combo->insertItem(index, Strings(index));
            break;
        case Change::Deleted:
            combo->removeItem(index);
            break;
        case Change::Reset:
            combo->clear();
            combo->addItems(ToStringList());
            break;
        }
        // Puts back the index Qt may have moved. It is not shifted with the items: at index 1 of
        // a, b, inserting x at 0 leaves index 1, which is now a.
        owner_->showIndex();
    }

private:
    TComboBox *owner_;
};

TComboBox::TComboBox(TContainer *parent)
    : TControl(parent, std::make_unique<QComboBox>()), combo_(static_cast<QComboBox *>(Widget())),
      items_(std::make_unique<ItemList>(this)), heldKeys_(new HeldKeys(combo_)) {
    combo_->setEditable(false);
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo_->setMinimumContentsLength(1);
    QObject::connect(combo_, &QComboBox::currentIndexChanged, Receiver(),
                     [this](int index) { chosenByUser(index); });
}

TComboBox::~TComboBox() = default;

TStrings &TComboBox::Items() {
    return *items_;
}

QString TComboBox::Text() const {
    return items_->Strings(itemIndex_);
}

void TComboBox::showIndex() {
    const QSignalBlocker blocker(combo_);
    // An index past the end shows as no selection but stays in itemIndex_: with index 2, clearing
    // the list blanks the box, and the third item added brings the selection back.
    combo_->setCurrentIndex(itemIndex_ < items_->Count() ? itemIndex_ : -1);
}

void TComboBox::SetItemIndex(int index) {
    if (index == itemIndex_)
        return;
    // Stored before OnChange runs, so the handler reads the new index, and setting the same index
    // again there does nothing.
    itemIndex_ = index;
    showIndex();
    fireEvent(OnChange, this);
}

void TComboBox::chosenByUser(int index) {
    if (index == itemIndex_)
        return;
    itemIndex_ = index;
    heldKeys_->runHandler([this] { fireEvent(OnChange, this); });
    // The folder now selected and the names listed for it, before the next key.
    paintPending(combo_);
}

// ---- TListBox

namespace {
// The file list shows no focus highlight: the current name is drawn as it is without the focus.
class NoFocusHighlightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};
} // namespace

class TListBox::ItemList : public TStrings {
public:
    explicit ItemList(TListBox *owner) : owner_(owner) {}

protected:
    void Changed(Change change, int index) override {
        QStringListModel *model = owner_->model_;
        // Removing or resetting rows can move the current row, which must not look like a user's
        // choice.
        const QSignalBlocker blocker(owner_->view_->selectionModel());
        switch (change) {
        case Change::Inserted:
            model->insertRows(index, 1);
            model->setData(model->index(index), Strings(index));
            break;
        case Change::Deleted:
            model->removeRows(index, 1);
            break;
        case Change::Reset:
            model->setStringList(ToStringList());
            break;
        }
        owner_->itemsChanged();
    }
    // Takes effect even inside an update bracket. The combo box has no such override and keeps its
    // index through Clear.
    void Cleared() override { owner_->itemIndex_ = -1; }

private:
    TListBox *owner_;
};

TListBox::TListBox(TContainer *parent)
    : TControl(parent, std::make_unique<QListView>()), view_(static_cast<QListView *>(Widget())),
      model_(new QStringListModel(view_)), items_(std::make_unique<ItemList>(this)),
      heldKeys_(new HeldKeys(view_)) {
    view_->setModel(model_);
    view_->setItemDelegate(new NoFocusHighlightDelegate(view_));
    view_->setUniformItemSizes(true);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setTextElideMode(Qt::ElideMiddle);
    // A pan on a touch surface scrolls the names.
    QScroller::grabGesture(view_->viewport(), QScroller::TouchGesture);
    // The selection model comes with setModel, so this connection cannot be made earlier.
    QObject::connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, Receiver(),
                     [this](const QModelIndex &current) {
                         chosenByUser(current.isValid() ? current.row() : -1);
                     });
}

TListBox::~TListBox() = default;

TStrings &TListBox::Items() {
    return *items_;
}

void TListBox::itemsChanged() {
    showIndex();
}

void TListBox::showIndex() {
    QItemSelectionModel *selection = view_->selectionModel();
    const QSignalBlocker blocker(selection);
    if (itemIndex_ >= 0 && itemIndex_ < items_->Count()) {
        const QModelIndex index = model_->index(itemIndex_);
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    } else {
        // Set through the view, so that the view takes "no current name" as the program's
        // choice: otherwise the focus coming in makes the first name current, which would run
        // OnChange without the user choosing anything.
        selection->clear();
        view_->setCurrentIndex(QModelIndex());
    }
}

void TListBox::SetItemIndex(int index) {
    if (index == itemIndex_)
        return;
    itemIndex_ = index;
    showIndex();
}

void TListBox::chosenByUser(int row) {
    if (row == itemIndex_)
        return;
    itemIndex_ = row;
    heldKeys_->runHandler([this] { fireEvent(OnChange, this); });
    // The name now selected and what the handler showed, before the next key.
    paintPending(view_);
}
