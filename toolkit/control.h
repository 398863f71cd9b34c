#pragma once

#include <QList>
#include <QRectF>
#include <QString>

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
    // The control owns it: it goes with the control, after the control's children.
    QWidget *Widget() const { return widget_.get(); }

    TNotifyEvent OnResize;

protected:
    TControl(TControl *parent, std::unique_ptr<QWidget> widget);

    // The context of every connection from the control's widgets to its handlers. It goes
    // before the widgets are torn down, so nothing they emit then reaches a control that is
    // already half destroyed.
    QObject *Receiver() const { return receiver_.get(); }

    // Where the children's widgets live.
    virtual QWidget *ContainerWidget() const { return widget_.get(); }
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
    std::unique_ptr<QObject> receiver_;
    std::unique_ptr<QWidget> widget_;
    QList<TControl *> children_;
    QRectF bounds_;
    std::optional<QSizeF> notifiedSize_;
    TAlignLayout align_ = TAlignLayout::None;
};
