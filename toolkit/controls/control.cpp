/*
 * Keeps the bounds of controls, docks children into their containers and runs resize events. A
 * setter stores the new bounds and moves the widget, then either has the parent dock its children
 * again or, for an undocked control, notifies the control itself. NotifySizeChange docks the
 * control's own children before running its handlers, so a change of size travels down the tree
 * within the setter's call. The size last notified stops this where nothing changed.
 */
#include "control.h"

#include "application.h"
#include "pixelgeometry.h"

#include <QObject>
#include <QWidget>

#include <algorithm>

void fireEvent(const TNotifyEvent &event, TObject *sender) {
    if (event)
        Application->Dispatch([&] { event(sender); });
}

namespace {
// Top and Bottom are docked first and so span the full width; Left and Right share the height that
// remains, and Client gets what is left after them.
int dockRank(TAlignLayout align) {
    switch (align) {
    case TAlignLayout::Top:
        return 0;
    case TAlignLayout::Bottom:
        return 1;
    case TAlignLayout::Left:
        return 2;
    case TAlignLayout::Right:
        return 3;
    case TAlignLayout::Client:
        return 4;
    case TAlignLayout::None:
        break;
    }
    return 5;
}

// Within one docking kind, the child lying nearer the edge it docks to comes first; ties keep
// the layout order (the sort is stable).
qreal dockPlace(const TControl *c) {
    switch (c->Align()) {
    case TAlignLayout::Top:
        return c->Top();
    case TAlignLayout::Bottom:
        // Negated so that the lower edge sorts first: children ending at 100 and 80 give -100 and
        // -80, and the one ending at 100 docks outermost.
        return -(c->Top() + c->Height());
    case TAlignLayout::Left:
        return c->Left();
    case TAlignLayout::Right:
        return -(c->Left() + c->Width());
    default:
        return 0;
    }
}
} // namespace

// ---- TContainer

TContainer::TContainer(std::unique_ptr<QWidget> widget)
    : receiver_(std::make_unique<QObject>()), widget_(std::move(widget)) {}

TContainer::~TContainer() {
    receiver_.reset();
    // Children first: each takes its widget out of this one's as it goes.
    for (TControl *child : std::exchange(children_, {}))
        delete child;
    widget_.reset();
}

void TContainer::AdoptChildWidget(TControl *child) {
    child->Widget()->setParent(ContainerWidget());
    // setParent hides a widget, so it has to be shown again afterwards.
    child->Widget()->show();
}

// ---- TControl

TControl::TControl(TContainer *parent, std::unique_ptr<QWidget> widget)
    : TContainer(std::move(widget)), parent_(parent) {
    if (parent_) {
        parent_->children_.append(this);
        parent_->AdoptChildWidget(this);
    }
}

TControl::~TControl() {
    // Finds nothing when the parent itself is deleting its children, since it has already emptied
    // its list; it matters when a control is deleted on its own.
    if (parent_)
        parent_->children_.removeOne(this);
}

void TControl::ApplyGeometry() {
    Widget()->setGeometry(toPixels(bounds_));
}

void TControl::SetBoundsModel(const QRectF &bounds) {
    if (bounds == bounds_)
        return;
    bounds_ = bounds;
    ApplyGeometry();
}

// For a docked control the bounds just set are only a request. The parent docks again and may
// override them: a Top child keeps a new height, but its width goes back to that of the free area.
// The parent then sends the notification.
void TControl::BoundsSetByProgram() {
    if (parent_ && align_ != TAlignLayout::None)
        parent_->RealignChildren();
    else
        NotifySizeChange();
}

void TControl::setAccessibleName(const QString &name) {
    Widget()->setAccessibleName(name);
}

void TControl::SetLeft(float left) {
    SetBounds(left, Top(), Width(), Height());
}
void TControl::SetTop(float top) {
    SetBounds(Left(), top, Width(), Height());
}
void TControl::SetWidth(float width) {
    SetBounds(Left(), Top(), width, Height());
}
void TControl::SetHeight(float height) {
    SetBounds(Left(), Top(), Width(), height);
}

void TControl::SetBounds(float left, float top, float width, float height) {
    const QRectF bounds(left, top, width, height);
    if (bounds == bounds_)
        return;
    bounds_ = bounds;
    ApplyGeometry();
    BoundsSetByProgram();
}

void TControl::SetAlign(TAlignLayout align) {
    if (align == align_)
        return;
    align_ = align;
    if (parent_)
        parent_->RealignChildren();
}

// Each docked child cuts its strip off the free rectangle. In a 200 by 100 area, a Top child 20
// high takes (0, 0, 200, 20), a Left child 50 wide takes (0, 20, 50, 80), and a Client child gets
// (50, 20, 150, 80).
void TContainer::RealignChildren() {
    QList<TControl *> docked;
    for (TControl *child : children_)
        if (child->Align() != TAlignLayout::None)
            docked.append(child);
    // Ties in rank are settled by current position, so moving one Top child above another swaps
    // their order.
    std::stable_sort(docked.begin(), docked.end(), [](const TControl *a, const TControl *b) {
        const int ra = dockRank(a->Align()), rb = dockRank(b->Align());
        if (ra != rb)
            return ra < rb;
        return dockPlace(a) < dockPlace(b);
    });

    QRectF free = ClientRect();
    for (TControl *child : docked) {
        QRectF r;
        switch (child->Align()) {
        case TAlignLayout::Top:
            r = QRectF(free.left(), free.top(), free.width(), child->Height());
            free.setTop(free.top() + child->Height());
            break;
        case TAlignLayout::Bottom:
            r = QRectF(free.left(), free.bottom() - child->Height(), free.width(), child->Height());
            free.setBottom(free.bottom() - child->Height());
            break;
        case TAlignLayout::Left:
            r = QRectF(free.left(), free.top(), child->Width(), free.height());
            free.setLeft(free.left() + child->Width());
            break;
        case TAlignLayout::Right:
            r = QRectF(free.right() - child->Width(), free.top(), child->Width(), free.height());
            free.setRight(free.right() - child->Width());
            break;
        case TAlignLayout::Client:
            // The free area is not reduced, so several Client children get the same rectangle.
            r = free;
            break;
        case TAlignLayout::None:
            break;
        }
        child->SetBoundsModel(r);
    }
    // Everything is in place before any handler runs, so a handler sees the new layout.
    for (TControl *child : QList<TControl *>(children_))
        child->NotifySizeChange();
}

void TContainer::NotifySizeChange() {
    const QSizeF size = ClientRect().size();
    if (notifiedSize_ && *notifiedSize_ == size)
        return;
    // Recorded before the docking and the handlers, so a nested call at the same size returns at
    // once instead of recursing.
    notifiedSize_ = size;
    RealignChildren();
    Resized();
    fireEvent(OnResize, this);
}
