/*
 * Joins the toolkit's form to a native Qt window. The client size held by the form is
 * authoritative: changes made by the program are pushed to the widget, while resizes coming from
 * the platform are passed back through the widget's events. Every way of closing ends in the
 * widget's close event, where the form's handler decides whether the window goes and, for the main
 * form, the program ends.
 */
#include "form.h"

#include "application.h"
#include "pixelgeometry.h"

#include <QCloseEvent>
#include <QShortcut>
#include <QWidget>

class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm *form) : form_(form) {}

protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        form_->clientResizedByPlatform(event->size());
        form_->syncFrameMargins();
    }
    void moveEvent(QMoveEvent *event) override {
        QWidget::moveEvent(event);
        form_->syncFrameMargins();
    }
    void showEvent(QShowEvent *event) override {
        QWidget::showEvent(event);
        form_->syncFrameMargins();
    }
    void closeEvent(QCloseEvent *event) override { form_->closeRequested(event); }

private:
    TForm *form_;
};

TForm::TForm() : TContainer(std::make_unique<FormWidget>(this)) {
    // Closing only hides the widget, so the form still has it and can be shown again.
    Widget()->setAttribute(Qt::WA_DeleteOnClose, false);
    setClientModel(QSizeF(320, 240));
    Widget()->move(0, 0);
    // The platform's window commands: close the active window, and quit the same way, so
    // the close handler runs whenever the user leaves the program.
    auto *closeKey = new QShortcut(QKeySequence::Close, Widget());
    QObject::connect(closeKey, &QShortcut::activated, Receiver(), [this] { Close(); });
    auto *quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), Widget());
    QObject::connect(quitKey, &QShortcut::activated, Receiver(), [this] { Close(); });
}

TForm::~TForm() = default;

void TForm::setClientModel(const QSizeF &size) {
    if (size == clientSize_)
        return;
    // Stored before the widget is resized, so that the resize event this causes finds the same
    // size, say 320 x 240, and is not taken for a change by the platform.
    clientSize_ = size;
    ApplyGeometry();
}

QString TForm::Caption() const {
    return Widget()->windowTitle();
}
void TForm::SetCaption(const QString &caption) {
    Widget()->setWindowTitle(caption);
}

void TForm::Show() {
    // Margins are not known before the first show, so none are counted here; syncFrameMargins fits
    // the window again when they first appear.
    const QSizeF client = fitOnScreen(QSizeF(ClientWidth(), ClientHeight()), QMargins());
    if (client != QSizeF(ClientWidth(), ClientHeight()))
        Application->Dispatch(
            [&] { setClientSize(float(client.width()), float(client.height())); });
    // Comes after the resize because it tests the widget's current size against the screens.
    keepOnScreen();
    Widget()->show();
    Widget()->activateWindow();
    syncFrameMargins();
}

void TForm::SetActiveControl(TControl *control) {
    control->Widget()->setFocus(Qt::OtherFocusReason);
}

void TForm::Close() {
    Widget()->close();
}

void TForm::DoCreate() {
    fireEvent(OnCreate, this);
}

void TForm::DoResize() {
    fireEvent(OnResize, this);
}

void TForm::closeRequested(QCloseEvent *event) {
    TCloseAction action = TCloseAction::caHide;
    const bool handled = Application->Dispatch([&] {
        if (OnClose)
            OnClose(this, action);
    });
    // Only caNone keeps the window open; caFree and caMinimize act here just like caHide.
    if (action == TCloseAction::caNone) {
        event->ignore();
        return;
    }
    event->accept();
    if (Application->MainForm() != this)
        return;
    if (handled)
        Application->Terminate();
    else
        Application->AfterReports([] { Application->Terminate(); });
}
