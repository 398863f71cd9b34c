#pragma once

#include "control.h"

#include <QMargins>
#include <QPoint>
#include <QSizeF>

class QCloseEvent;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject *Sender, TCloseAction &Action)>;

class FormWidget;

// The window. Left, Top, Width and Height are its outer frame, title bar included; the
// children share the client area ClientWidth x ClientHeight. It holds controls but is not
// one itself, so no control's geometry stands for the window's.
class TForm : public TContainer {
public:
    TForm();
    ~TForm() override;

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);
    float ClientWidth() const { return clientSize_.width(); }
    float ClientHeight() const { return clientSize_.height(); }
    QRectF ClientRect() const override { return QRectF(QPointF(0, 0), clientSize_); }
    void SetClientWidth(float width);
    void SetClientHeight(float height);

    QString Caption() const;
    void SetCaption(const QString &caption);

    void Show();
    void Close();
    // Gives the control the keyboard focus: at once in a shown window, else when the window is
    // first shown.
    void SetActiveControl(TControl *control);

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

    // Run by the application object during start-up.
    void DoCreate();
    void DoResize();

private:
    friend class FormWidget;
    void ApplyGeometry();
    void setClientModel(const QSizeF &size);
    void setClientSize(float width, float height);
    QMargins frameMargins() const;
    void clientResizedByPlatform(const QSize &size);
    bool sameSizeAsScaled(const QSize &size, const QSize &asked) const;
    void syncFrameMargins();
    void closeRequested(QCloseEvent *event);
    void keepOnScreen();
    QSizeF fitOnScreen(const QSizeF &client, const QMargins &margins);

    QSizeF clientSize_;
    QMargins usedMargins_;
    QPoint placedAt_;
};
