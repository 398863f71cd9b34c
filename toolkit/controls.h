#pragma once

#include <QList>
#include <QMargins>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QWidget;
class QCloseEvent;
class QLabel;
class QCheckBox;
class QPushButton;
class QSizeGrip;

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject *Sender)>;

// Runs an event's handler, if one is bound, through the application's dispatch.
void FireEvent(const TNotifyEvent &event, TObject *sender);

enum class TAlignLayout { None, Top, Bottom, Left, Right, Client };

// A visual control: its own bounds in layout units (the truth the layer keeps), a Qt widget
// that follows them, docking of its children, and a resize event that runs at once, inside
// the setter that changed the size.
class TControl : public TObject {
public:
    ~TControl() override;

    float Left() const { return bounds_.x(); }
    float Top() const { return bounds_.y(); }
    float Width() const { return bounds_.width(); }
    float Height() const { return bounds_.height(); }
    void SetLeft(float left);
    void SetTop(float top);
    void SetWidth(float width);
    void SetHeight(float height);
    void SetBounds(float left, float top, float width, float height);

    TAlignLayout Align() const { return align_; }
    void SetAlign(TAlignLayout align);

    TControl *Parent() const { return parent_; }
    const QList<TControl *> &Controls() const { return children_; }
    // The Qt widget behind the control, for the layer and for tests that send real events.
    QWidget *Widget() const { return widget_; }

    TNotifyEvent OnResize;

protected:
    TControl(TControl *parent, QWidget *widget);

    // Where the children's widgets live.
    virtual QWidget *ContainerWidget() const { return widget_; }
    virtual void AdoptChildWidget(TControl *child);
    // The area inside which children are docked.
    virtual QRectF ClientRect() const { return QRectF(0, 0, Width(), Height()); }
    // Applies the bounds to the widget.
    virtual void ApplyGeometry();
    // Runs after the size changed, before the resize event.
    virtual void Resized() {}

    void SetBoundsModel(const QRectF &bounds);
    // Docks the children into the client area, then notifies each child whose size changed.
    void RealignChildren();
    // When the size differs from the size last notified: docks the children and runs OnResize.
    void NotifySizeChange();
    void BoundsSetByProgram();

private:
    TControl *parent_;
    QWidget *widget_;
    QList<TControl *> children_;
    QRectF bounds_;
    std::optional<QSizeF> notifiedSize_;
    TAlignLayout align_ = TAlignLayout::None;
};

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject *Sender, TCloseAction &Action)>;

class FormWidget;

// The window. Left, Top, Width and Height are its outer frame, title bar included; the
// children share the client area ClientWidth x ClientHeight.
class TForm : public TControl {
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
    float ClientWidth() const { return TControl::Width(); }
    float ClientHeight() const { return TControl::Height(); }
    void SetClientWidth(float width);
    void SetClientHeight(float height);

    QString Caption() const;
    void SetCaption(const QString &caption);

    void Show();
    void Close();

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

    // Run by the application object during start-up.
    void DoCreate();
    void DoResize();

protected:
    void ApplyGeometry() override;

private:
    friend class FormWidget;
    void setClientSize(float width, float height);
    QMargins frameMargins() const;
    void clientResizedByPlatform(const QSize &size);
    void syncFrameMargins();
    void closeRequested(QCloseEvent *event);
    void keepOnScreen();

    QMargins usedMargins_;
};

class TPanel : public TControl {
public:
    explicit TPanel(TControl *parent);
};

class TStatusBar : public TControl {
public:
    explicit TStatusBar(TControl *parent);
    bool ShowSizeGrip() const;
    void SetShowSizeGrip(bool show);

protected:
    void Resized() override;

private:
    QSizeGrip *grip_;
};

class TLabel : public TControl {
public:
    explicit TLabel(TControl *parent);
    QString Text() const;
    void SetText(const QString &text);

private:
    QLabel *label_;
};

class TCheckBox : public TControl {
public:
    explicit TCheckBox(TControl *parent);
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
    explicit TButton(TControl *parent);
    QString Text() const;
    void SetText(const QString &text);
    // Font size in layout units and weight; family and colour come from the style.
    void SetFont(float size, bool bold);
    TNotifyEvent OnClick;

private:
    QPushButton *button_;
};

// Dragging the splitter resizes the control docked directly before it, keeping both that
// control and the client-docked area at least MinSize wide.
class TSplitter : public TControl {
public:
    explicit TSplitter(TControl *parent);
    float MinSize() const { return minSize_; }
    void SetMinSize(float size) { minSize_ = size; }

private:
    friend class SplitterWidget;
    TControl *target() const;
    void dragTo(TControl *target, float width);

    float minSize_ = 30;
};
