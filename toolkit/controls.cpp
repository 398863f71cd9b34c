/*
 * Implements controls whose bounds, in layout units, drive the geometry of Qt widgets. A setter
 * stores the bounds, moves the widget, and then either has the parent dock its children again or
 * announces the new size directly. Announcing a size docks the control's own children first, then
 * calls Resized and OnResize, so changes travel down the tree. A form keeps only its client size
 * this way, leaves its position to its window, and feeds window events back into the same path.
 * Handlers run through Application->Dispatch, so Application must exist before an event fires.
 */
#include "controls.h"

#include "application.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSizeGrip>
#include <QWidget>

#include <algorithm>
#include <cmath>

void FireEvent(const TNotifyEvent &event, TObject *sender) {
    if (event)
        Application->Dispatch([&] { event(sender); });
}

namespace {
QRect toPixels(const QRectF &r) {
    const int left = int(std::lround(r.left()));
    const int top = int(std::lround(r.top()));
    const int right = int(std::lround(r.left() + std::max<qreal>(r.width(), 0)));
    const int bottom = int(std::lround(r.top() + std::max<qreal>(r.height(), 0)));
    return QRect(left, top, right - left, bottom - top);
}

// Fixes who claims space first: top and bottom span the full width, left and right share the
// height that remains, and Client takes what is left over.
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
        // Negated so that the lowest edge sorts first: bottoms at 300 and 280 give -300 and -280.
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

// ---- TControl

TControl::TControl(TControl *parent, QWidget *widget) : parent_(parent), widget_(widget) {
    if (parent_) {
        parent_->children_.append(this);
        parent_->AdoptChildWidget(this);
    }
}

TControl::~TControl() {
    // Emptying the list first means each child's destructor finds nothing to remove, instead of
    // changing the list during the loop.
    for (TControl *child : std::exchange(children_, {}))
        delete child;
    if (parent_)
        parent_->children_.removeOne(this);
    if (!parent_)
        delete widget_;
}

void TControl::AdoptChildWidget(TControl *child) {
    // setParent hides a widget, so show() has to follow it.
    child->widget_->setParent(ContainerWidget());
    child->widget_->show();
}

void TControl::ApplyGeometry() {
    widget_->setGeometry(toPixels(bounds_));
}

// Moves the control without notifying anyone, which lets RealignChildren place the docked children
// before a handler runs.
void TControl::SetBoundsModel(const QRectF &bounds) {
    if (bounds == bounds_)
        return;
    bounds_ = bounds;
    ApplyGeometry();
}

// A docked control does not decide its own place: the parent lays out its docked children again,
// may override the bounds just set, and notifies from there. An undocked one moves no sibling and
// notifies at once.
void TControl::BoundsSetByProgram() {
    if (parent_ && align_ != TAlignLayout::None)
        parent_->RealignChildren();
    else
        NotifySizeChange();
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

void TControl::RealignChildren() {
    QList<TControl *> docked;
    for (TControl *child : children_)
        if (child->align_ != TAlignLayout::None)
            docked.append(child);
    std::stable_sort(docked.begin(), docked.end(), [](const TControl *a, const TControl *b) {
        const int ra = dockRank(a->align_), rb = dockRank(b->align_);
        if (ra != rb)
            return ra < rb;
        return dockPlace(a) < dockPlace(b);
    });

    // free shrinks as each child takes its side. In 800 by 600, a top child 30 high and a left one
    // 200 wide leave the Client child 600 by 570 at (200, 30). If the children need more than
    // there is, free goes negative and toPixels shows such sizes as 0.
    QRectF free = ClientRect();
    for (TControl *child : docked) {
        QRectF r;
        switch (child->align_) {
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

void TControl::NotifySizeChange() {
    // notifiedSize_ starts empty, so the first call announces even a size of zero. It is recorded
    // before the handlers run, so a handler that sets the same size again does not recurse. The
    // children are docked before OnResize, which therefore sees the finished layout.
    const QSizeF size = bounds_.size();
    if (notifiedSize_ && *notifiedSize_ == size)
        return;
    notifiedSize_ = size;
    RealignChildren();
    Resized();
    FireEvent(OnResize, this);
}

// ---- TForm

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

TForm::TForm() : TControl(nullptr, new FormWidget(this)) {
    Widget()->setAttribute(Qt::WA_DeleteOnClose, false);
    SetBoundsModel(QRectF(0, 0, 320, 240));
    Widget()->move(0, 0);
    // The platform's window commands: close the active window, and quit the same way, so
    // the close handler runs whenever the user leaves the program.
    auto *closeKey = new QShortcut(QKeySequence::Close, Widget());
    QObject::connect(closeKey, &QShortcut::activated, Widget(), [this] { Close(); });
    auto *quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), Widget());
    QObject::connect(quitKey, &QShortcut::activated, Widget(), [this] { Close(); });
}

TForm::~TForm() = default;

QMargins TForm::frameMargins() const {
    // A hidden window's frame is not known yet, so its margins count as none; outer and client
    // size are then the same.
    const QWidget *w = Widget();
    if (!w->isVisible())
        return QMargins();
    const QRect frame = w->frameGeometry();
    const QRect client = w->geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                    frame.right() - client.right(), frame.bottom() - client.bottom());
}

int TForm::Left() const {
    return Widget()->pos().x();
}
int TForm::Top() const {
    return Widget()->pos().y();
}

int TForm::Width() const {
    const QMargins m = frameMargins();
    return int(std::lround(ClientWidth())) + m.left() + m.right();
}

int TForm::Height() const {
    const QMargins m = frameMargins();
    return int(std::lround(ClientHeight())) + m.top() + m.bottom();
}

void TForm::SetLeft(int left) {
    if (left != Left())
        Widget()->move(left, Top());
}

void TForm::SetTop(int top) {
    if (top != Top())
        Widget()->move(Left(), top);
}

void TForm::SetWidth(int width) {
    // width is the outer width, so the frame is taken off. usedMargins_ records what was taken
    // off, and syncFrameMargins adds it back if the real margins turn out different.
    const QMargins m = frameMargins();
    usedMargins_ = m;
    SetClientWidth(float(width - m.left() - m.right()));
}

void TForm::SetHeight(int height) {
    const QMargins m = frameMargins();
    usedMargins_ = m;
    SetClientHeight(float(height - m.top() - m.bottom()));
}

void TForm::SetClientWidth(float width) {
    setClientSize(width, ClientHeight());
}
void TForm::SetClientHeight(float height) {
    setClientSize(ClientWidth(), height);
}

void TForm::setClientSize(float width, float height) {
    if (width == ClientWidth() && height == ClientHeight())
        return;
    // The origin stays 0, 0 because the window holds the position. Resizing the widget can come
    // back through clientResizedByPlatform, which finds the size already stored and stops.
    SetBoundsModel(QRectF(0, 0, width, height));
    NotifySizeChange();
}

void TForm::clientResizedByPlatform(const QSize &size) {
    // Compares rounded pixels: a client width of 300.4 shows as 300, and that echo must not
    // overwrite the fraction.
    if (size == toPixels(QRectF(0, 0, ClientWidth(), ClientHeight())).size())
        return;
    Application->Dispatch([&] { setClientSize(float(size.width()), float(size.height())); });
}

// Frame margins are known only once the window is shown; the outer size asked for before
// that must still be the outer size the frame ends up with. Later changes of the margins (a
// maximised window losing its borders) are the window manager's and are left alone.
void TForm::syncFrameMargins() {
    // A form set to width 800 while hidden has a client width of 800. Shown with 8 pixels of frame
    // on each side, its outer width would be 816, so the client is cut to 784.
    const QMargins m = frameMargins();
    if (!Widget()->isVisible() || m == usedMargins_)
        return;
    const bool firstKnown = usedMargins_.isNull();
    const float outerWidth = ClientWidth() + usedMargins_.left() + usedMargins_.right();
    const float outerHeight = ClientHeight() + usedMargins_.top() + usedMargins_.bottom();
    // Stored before resizing, because the resize event calls this method again.
    usedMargins_ = m;
    if (!firstKnown || (Widget()->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    Application->Dispatch([&] {
        setClientSize(outerWidth - m.left() - m.right(), outerHeight - m.top() - m.bottom());
    });
}

void TForm::ApplyGeometry() {
    Widget()->resize(toPixels(QRectF(0, 0, ClientWidth(), ClientHeight())).size());
}

QString TForm::Caption() const {
    return Widget()->windowTitle();
}
void TForm::SetCaption(const QString &caption) {
    Widget()->setWindowTitle(caption);
}

// A window placed entirely off every screen (a monitor removed, a hand-edited position) is
// brought back onto the primary screen.
void TForm::keepOnScreen() {
    const QRect frame(Widget()->pos(), Widget()->size());
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(frame))
            return;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (!primary)
        return;
    const QRect area = primary->availableGeometry();
    // The inner max keeps the upper bound from falling below the lower, which std::clamp forbids:
    // a window 2500 wide on an area from 0 to 1919 gets bounds 0 and 0, so it starts at the left
    // edge.
    const int left =
        std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width()));
    const int top =
        std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height()));
    Widget()->move(left, top);
}

void TForm::Show() {
    keepOnScreen();
    Widget()->show();
    Widget()->activateWindow();
    syncFrameMargins();
}

void TForm::Close() {
    Widget()->close();
}

void TForm::DoCreate() {
    FireEvent(OnCreate, this);
}

void TForm::DoResize() {
    FireEvent(OnResize, this);
}

void TForm::closeRequested(QCloseEvent *event) {
    // Without an OnClose handler the action stays caHide and the close is accepted; caNone keeps
    // the window open. Closing the main form ends the program, at once if Dispatch returned true,
    // otherwise by way of AfterReports.
    TCloseAction action = TCloseAction::caHide;
    const bool handled = Application->Dispatch([&] {
        if (OnClose)
            OnClose(this, action);
    });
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

// ---- simple controls

TPanel::TPanel(TControl *parent) : TControl(parent, new QWidget) {
    Widget()->setAutoFillBackground(true);
}

TStatusBar::TStatusBar(TControl *parent) : TControl(parent, new QWidget) {
    Widget()->setAutoFillBackground(true);
    grip_ = new QSizeGrip(Widget());
    grip_->hide();
    // Docking announces the size and so calls Resized, which uses grip_; SetAlign must therefore
    // come after the grip is created.
    SetAlign(TAlignLayout::Bottom);
}

bool TStatusBar::ShowSizeGrip() const {
    return grip_->isVisibleTo(Widget());
}

void TStatusBar::SetShowSizeGrip(bool show) {
    grip_->setVisible(show);
    Resized();
}

void TStatusBar::Resized() {
    const QSize hint = grip_->sizeHint();
    grip_->setGeometry(Widget()->width() - hint.width(), Widget()->height() - hint.height(),
                       hint.width(), hint.height());
    grip_->raise();
}

TLabel::TLabel(TControl *parent)
    : TControl(parent, new QLabel), label_(static_cast<QLabel *>(Widget())) {
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QString TLabel::Text() const {
    return label_->text();
}
void TLabel::SetText(const QString &text) {
    label_->setText(text);
}

TCheckBox::TCheckBox(TControl *parent)
    : TControl(parent, new QCheckBox), box_(static_cast<QCheckBox *>(Widget())) {
    // toggled also fires when SetIsChecked changes the state, so OnChange runs for program changes
    // too, but not when the value stays the same.
    QObject::connect(box_, &QCheckBox::toggled, box_, [this] { FireEvent(OnChange, this); });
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

TButton::TButton(TControl *parent)
    : TControl(parent, new QPushButton), button_(static_cast<QPushButton *>(Widget())) {
    button_->setAutoDefault(false);
    QObject::connect(button_, &QPushButton::clicked, button_, [this] { FireEvent(OnClick, this); });
}

QString TButton::Text() const {
    return button_->text();
}
void TButton::SetText(const QString &text) {
    button_->setText(text);
}

void TButton::SetFont(float size, bool bold) {
    QFont font = button_->font();
    // Pixels, not points: 13.5 rounds to 14. size must round to at least 1, since Qt rejects
    // smaller pixel sizes.
    font.setPixelSize(int(std::lround(size)));
    font.setBold(bold);
    button_->setFont(font);
}

// ---- TSplitter

class SplitterWidget : public QWidget {
public:
    explicit SplitterWidget(TSplitter *splitter) : splitter_(splitter) {
        setCursor(Qt::SplitHCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override {
        if (event->button() != Qt::LeftButton)
            return;
        // Target and start width are fixed for the whole drag, so each move is measured from the
        // press and clamping leaves no drift. Global positions are used because the splitter
        // itself moves under the mouse.
        target_ = splitter_->target();
        startX_ = event->globalPosition().x();
        startWidth_ = target_ ? target_->Width() : 0;
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        if (!target_ || !(event->buttons() & Qt::LeftButton))
            return;
        splitter_->dragTo(target_, startWidth_ + float(event->globalPosition().x() - startX_));
    }
    void mouseReleaseEvent(QMouseEvent *) override { target_ = nullptr; }

private:
    TSplitter *splitter_;
    TControl *target_ = nullptr;
    qreal startX_ = 0;
    float startWidth_ = 0;
};

TSplitter::TSplitter(TControl *parent) : TControl(parent, new SplitterWidget(this)) {}

TControl *TSplitter::target() const {
    // Picks the nearest left-docked sibling that ends where the splitter begins or before it; the
    // half unit absorbs rounding in float sums. The result is null when there is none, and the
    // drag then does nothing.
    if (!Parent())
        return nullptr;
    TControl *best = nullptr;
    for (TControl *sibling : Parent()->Controls()) {
        if (sibling == this || sibling->Align() != TAlignLayout::Left)
            continue;
        if (sibling->Left() + sibling->Width() <= Left() + 0.5f &&
            (!best || sibling->Left() > best->Left()))
            best = sibling;
    }
    return best;
}

void TSplitter::dragTo(TControl *target, float width) {
    // Everything docked at the sides but the target keeps its width; what is left must keep
    // MinSize for the client area.
    float others = 0;
    for (const TControl *sibling : Parent()->Controls())
        if (sibling != target &&
            (sibling->Align() == TAlignLayout::Left || sibling->Align() == TAlignLayout::Right))
            others += sibling->Width();
    const float parentWidth = Parent()->Width();
    const float greatest = parentWidth - others - minSize_;
    // With a parent of 800, others at 5 and minSize_ at 50, greatest is 745: a drag to 900 gives
    // 745 and one to 10 gives 50. The outer max lets minSize_ win when greatest falls below it.
    width = std::max(minSize_, std::min(width, greatest));
    if (width != target->Width())
        Application->Dispatch([&] { target->SetWidth(width); });
}
