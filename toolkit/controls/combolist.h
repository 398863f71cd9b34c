#pragma once

#include "controls.h"

#include <QStringList>

#include <memory>

class HeldKeys;
class QComboBox;
class QListView;
class QStringListModel;

// An ordered list of strings with the toolkit's list operations. IndexOf compares with the
// ASCII letters folded only. Owners of a TStrings are told of every change.
class TStrings {
public:
    virtual ~TStrings() = default;

    int Count() const { return int(items_.size()); }
    QString operator[](int index) const { return items_.value(index); }
    QString Strings(int index) const { return items_.value(index); }
    int IndexOf(const QString &text) const;
    void Add(const QString &text);
    void Insert(int index, const QString &text);
    void Delete(int index);
    void Clear();
    // Between BeginUpdate and EndUpdate the owner is told of the changes once, at the end.
    void BeginUpdate();
    void EndUpdate();
    const QStringList &ToStringList() const { return items_; }

protected:
    enum class Change { Inserted, Deleted, Reset };
    virtual void Changed(Change change, int index) {
        Q_UNUSED(change);
        Q_UNUSED(index);
    }
    // Runs at once on Clear, also between BeginUpdate and EndUpdate.
    virtual void Cleared() {}
    bool Updating() const { return updateDepth_ > 0; }

private:
    void checkIndex(int index, int count) const;

    QStringList items_;
    int updateDepth_ = 0;
    bool changedWhileUpdating_ = false;
};

// A plain string list, for the program's own list logic.
class TStringList : public TStrings {
public:
    TStringList() = default;
    explicit TStringList(const QStringList &items) {
        for (const QString &item : items)
            Add(item);
    }
};

// The folder box. ItemIndex is the layer's own value: OnChange runs exactly when it takes a
// different value, set by the user or by the program; inserting, deleting, clearing and
// adding never run OnChange and never change the value. A held key steps at the pace of
// OnChange (HeldKeys), and what OnChange changed on screen is painted before the next key.
class TComboBox : public TControl {
public:
    explicit TComboBox(TContainer *parent);
    ~TComboBox() override;

    TStrings &Items();
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);
    QString Text() const;
    TNotifyEvent OnChange;

private:
    class ItemList;
    friend class ItemList;
    void showIndex();
    void chosenByUser(int index);

    QComboBox *combo_;
    std::unique_ptr<ItemList> items_;
    HeldKeys *heldKeys_;
    int itemIndex_ = -1;
};

// The file list. Its OnChange runs once for each change of the selected index made by the
// user, with the pointer or the keyboard; the program's changes (clearing, adding, setting
// ItemIndex) never run it. Names are shown through one model, so adding many names costs
// no widget per name. A held key steps at the pace of OnChange (HeldKeys), and what OnChange
// changed on screen is painted before the next key is taken.
class TListBox : public TControl {
public:
    explicit TListBox(TContainer *parent);
    ~TListBox() override;

    TStrings &Items();
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);
    TNotifyEvent OnChange;

private:
    class ItemList;
    friend class ItemList;
    void showIndex();
    void chosenByUser(int row);
    void itemsChanged();

    QListView *view_;
    QStringListModel *model_;
    std::unique_ptr<ItemList> items_;
    HeldKeys *heldKeys_;
    int itemIndex_ = -1;
};
