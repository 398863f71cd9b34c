/*
 * Wraps stock Qt widgets as toolkit controls. Each constructor hands a new widget to TControl, and
 * text, checked state and font are kept in that widget alone, so getters read it back and setters
 * write through. Clicks and toggles travel the other way, from the Qt signal through fireEvent to
 * the control's event.
 */
#include "simplecontrols.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSizeGrip>
#include <QWidget>

#include <cmath>

TPanel::TPanel(TContainer *parent) : TControl(parent, std::make_unique<QWidget>()) {
    Widget()->setAutoFillBackground(true);
}

TStatusBar::TStatusBar(TContainer *parent) : TControl(parent, std::make_unique<QWidget>()) {
    Widget()->setAutoFillBackground(true);
    grip_ = new QSizeGrip(Widget());
    grip_->hide();
    SetAlign(TAlignLayout::Bottom);
}

bool TStatusBar::ShowSizeGrip() const {
    // Asks whether the grip would show if the bar did, so the answer stays right while the window
    // itself is hidden.
    return grip_->isVisibleTo(Widget());
}

void TStatusBar::SetShowSizeGrip(bool show) {
    grip_->setVisible(show);
    // Showing the grip does not resize the bar, so it is placed here explicitly.
    Resized();
}

void TStatusBar::Resized() {
    const QSize hint = grip_->sizeHint();
    // Bottom-right corner: in a bar of 400 by 22 a 16 by 16 grip goes to (384, 6).
    grip_->setGeometry(Widget()->width() - hint.width(), Widget()->height() - hint.height(),
                       hint.width(), hint.height());
    grip_->raise();
}

TLabel::TLabel(TContainer *parent)
    : TControl(parent, std::make_unique<QLabel>()), label_(static_cast<QLabel *>(Widget())) {
    // Without this Qt guesses the format, and text that looks like markup would be rendered as
    // rich text.
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QString TLabel::Text() const {
    return label_->text();
}
// A label with an accessible name of its own is announced by that name, and its text as the
// description.
void TLabel::SetText(const QString &text) {
    label_->setText(text);
    label_->setAccessibleDescription(text);
}

TCheckBox::TCheckBox(TContainer *parent)
    : TControl(parent, std::make_unique<QCheckBox>()), box_(static_cast<QCheckBox *>(Widget())) {
    // toggled also follows a change made by SetIsChecked, so OnChange fires for that too; setting
    // the state it already has fires nothing.
    QObject::connect(box_, &QCheckBox::toggled, Receiver(), [this] { fireEvent(OnChange, this); });
}

QString TCheckBox::Text() const {
    return box_->text();
}
void TCheckBox::SetText(const QString &text) {
    box_->setText(text);
}
bool TCheckBox::IsChecked() const {
    return box_->isChecked();
}
void TCheckBox::SetIsChecked(bool checked) {
    box_->setChecked(checked);
}

TButton::TButton(TContainer *parent)
    : TControl(parent, std::make_unique<QPushButton>()),
      button_(static_cast<QPushButton *>(Widget())) {
    // In a dialog, Qt would otherwise let Enter press this button when it has the focus.
    button_->setAutoDefault(false);
    QObject::connect(button_, &QPushButton::clicked, Receiver(),
                     [this] { fireEvent(OnClick, this); });
}

QString TButton::Text() const {
    return button_->text();
}
void TButton::SetText(const QString &text) {
    button_->setText(text);
}

void TButton::SetFont(float size, bool bold) {
    QFont font = button_->font();
    // Qt takes whole pixels only: 12.5 becomes 13.
    font.setPixelSize(int(std::lround(size)));
    font.setBold(bold);
    button_->setFont(font);
}
