#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QWidget;

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject *Sender)>;

// Runs an event's handler, if one is bound, through the application's dispatch.
void fireEvent(const TNotifyEvent &event, TObject *sender);

enum class TAlignLayout { None, Top, Bottom, Left, Right, Client };

class TControl;

// What holds controls: a control or the window. It owns its Qt widget and its children, docks
// the children into its client area, and runs its resize event at once, inside the setter
// that changed its size.
class TContainer : public TObject {
public:
    ~TContainer() override;

    const QList<TControl *> &Controls() const { return children_; }
    // The Qt widget behind it, for the layer and for tests that send real events. It goes
    // with its owner, after the owner's children.
    QWidget *Widget() const { return widget_.get(); }
    // The area inside which the children are docked.
    virtual QRectF ClientRect() const = 0;

    TNotifyEvent OnResize;

protected:
    explicit TContainer(std::unique_ptr<QWidget> widget);

    // The context of every connection from the widgets to the handlers. It goes before the
    // widgets are torn down, so nothing they emit then reaches an owner already half gone.
    QObject *Receiver() const { return receiver_.get(); }
    // Where the children's widgets live.
    virtual QWidget *ContainerWidget() const { return widget_.get(); }
    virtual void AdoptChildWidget(TControl *child);
    // Runs after the size changed, before the resize event.
    virtual void Resized() {}

    // Docks the children into the client area, then notifies each child whose size changed.
    void RealignChildren();
    // When the size differs from the size last notified: docks the children and runs OnResize.
    void NotifySizeChange();

private:
    friend class TControl;

    std::unique_ptr<QObject> receiver_;
    std::unique_ptr<QWidget> widget_;
    QList<TControl *> children_;
    std::optional<QSizeF> notifiedSize_;
};

// A visual control: its own bounds in layout units (the truth the layer keeps), which its Qt
// widget follows, inside its parent.
class TControl : public TContainer {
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

    TContainer *Parent() const { return parent_; }
    // The name by which assistive technology (a screen reader) announces the control; nothing
    // of it shows on screen.
    void setAccessibleName(const QString &name);
    QRectF ClientRect() const override { return QRectF(0, 0, Width(), Height()); }
    // The size at which the control draws itself, in layout units: its own size, unless it
    // draws at a scale.
    virtual QSizeF ShownSize() const {
        return QSizeF(std::max(0.f, Width()), std::max(0.f, Height()));
    }

protected:
    TControl(TContainer *parent, std::unique_ptr<QWidget> widget);

    // Applies the bounds to the widget.
    virtual void ApplyGeometry();

    void SetBoundsModel(const QRectF &bounds);
    void BoundsSetByProgram();

private:
    friend class TContainer;

    TContainer *parent_;
    QRectF bounds_;
    TAlignLayout align_ = TAlignLayout::None;
};
