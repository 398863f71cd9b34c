/*
 * Small controls derived from TControl, each in its own class. All but the panel keep a plain
 * pointer to one Qt widget, and the forward declarations are enough for that, so including this
 * header does not pull in the Qt widget headers. The check box and the button also carry a public
 * TNotifyEvent member.
 */
#pragma once

#include "control.h"

class QLabel;
class QCheckBox;
class QPushButton;
class QSizeGrip;

class TPanel : public TControl {
public:
    explicit TPanel(TContainer *parent);
};

class TStatusBar : public TControl {
public:
    explicit TStatusBar(TContainer *parent);
    bool ShowSizeGrip() const;
    void SetShowSizeGrip(bool show);

protected:
    void Resized() override;

private:
    QSizeGrip *grip_;
};

class TLabel : public TControl {
public:
    explicit TLabel(TContainer *parent);
    QString Text() const;
    void SetText(const QString &text);

private:
    QLabel *label_;
};

class TCheckBox : public TControl {
public:
    explicit TCheckBox(TContainer *parent);
    QString Text() const;
    void SetText(const QString &text);
    bool IsChecked() const;
    void SetIsChecked(bool checked);
    TNotifyEvent OnChange;

private:
    QCheckBox *box_;
};

class TButton : public TControl {
public:
    explicit TButton(TContainer *parent);
    QString Text() const;
    void SetText(const QString &text);
    // Font size in layout units and weight; family and colour come from the style.
    void SetFont(float size, bool bold);
    TNotifyEvent OnClick;

private:
    QPushButton *button_;
};
