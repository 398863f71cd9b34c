#include "form.h"

#include "application.h"
#include "pixelgeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

// The window's outer frame: position, outer size through the frame margins, and keeping it
// on a screen.

// The window's own margins, the same wherever it stands. Margins taken as the difference of the
// frame and client rectangles would change with the position under fractional scaling, each
// edge being rounded on its own, and the stored size would drift.
QMargins TForm::frameMargins() const {
    const QWidget *w = Widget();
    if (!w->isVisible() || !w->windowHandle())
        return QMargins();
    return w->windowHandle()->frameMargins();
}

namespace {
// A Wayland client cannot place its window nor learn where it stands (it reads 0, 0).
bool platformPlacesWindows() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
} // namespace

// Where the platform cannot give the position, the window keeps the one last set, so that a
// stored position survives the run.
int TForm::Left() const {
    return platformPlacesWindows() ? Widget()->pos().x() : placedAt_.x();
}
int TForm::Top() const {
    return platformPlacesWindows() ? Widget()->pos().y() : placedAt_.y();
}

int TForm::Width() const {
    const QMargins m = frameMargins();
    return toPixel(ClientWidth()) + m.left() + m.right();
}

int TForm::Height() const {
    const QMargins m = frameMargins();
    return toPixel(ClientHeight()) + m.top() + m.bottom();
}

void TForm::SetLeft(int left) {
    placedAt_.setX(left);
    if (left != Widget()->pos().x())
        Widget()->move(left, Widget()->pos().y());
}

void TForm::SetTop(int top) {
    placedAt_.setY(top);
    if (top != Widget()->pos().y())
        Widget()->move(Widget()->pos().x(), top);
}

// Any whole number is taken as it comes (float arithmetic: no overflow); Show makes the window
// fit when it is shown.
void TForm::SetWidth(int width) {
    const QMargins m = frameMargins();
    usedMargins_ = m;
    SetClientWidth(float(width) - float(m.left() + m.right()));
}

void TForm::SetHeight(int height) {
    const QMargins m = frameMargins();
    usedMargins_ = m;
    SetClientHeight(float(height) - float(m.top() + m.bottom()));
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
    setClientModel(QSizeF(width, height));
    NotifySizeChange();
}

// Under a fractional scale factor Qt rounds each edge of the native window to logical pixels,
// so the size it reports depends on the position and can be one pixel off the size that was
// asked for while the native window has exactly that size. Such a difference is the rounding,
// not a change of size: taking it would shrink the stored size at every run.
bool TForm::sameSizeAsScaled(const QSize &size, const QSize &asked) const {
    if (size == asked)
        return true;
    const qreal ratio = Widget()->devicePixelRatioF();
    if (ratio == std::floor(ratio))
        return false;
    return std::abs(size.width() - asked.width()) <= 1 &&
           std::abs(size.height() - asked.height()) <= 1;
}

void TForm::clientResizedByPlatform(const QSize &size) {
    if (sameSizeAsScaled(size, toPixels(QRectF(0, 0, ClientWidth(), ClientHeight())).size()))
        return;
    Application->Dispatch([&] { setClientSize(float(size.width()), float(size.height())); });
}

// Frame margins are known only once the window is shown; the outer size asked for before
// that must still be the outer size the frame ends up with. Later changes of the margins (a
// maximised window losing its borders) are the window manager's and are left alone.
void TForm::syncFrameMargins() {
    const QMargins m = frameMargins();
    if (!Widget()->isVisible() || m == usedMargins_)
        return;
    const bool firstKnown = usedMargins_.isNull();
    const float outerWidth = ClientWidth() + usedMargins_.left() + usedMargins_.right();
    const float outerHeight = ClientHeight() + usedMargins_.top() + usedMargins_.bottom();
    usedMargins_ = m;
    if (!firstKnown || (Widget()->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QSizeF client = fitOnScreen(
        QSizeF(outerWidth - m.left() - m.right(), outerHeight - m.top() - m.bottom()), m);
    Application->Dispatch([&] { setClientSize(float(client.width()), float(client.height())); });
}

void TForm::ApplyGeometry() {
    Widget()->resize(toPixels(QRectF(0, 0, ClientWidth(), ClientHeight())).size());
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
    const int left =
        std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width()));
    const int top =
        std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height()));
    Widget()->move(left, top);
}

// The stored size is applied as it comes, so the window may be too small to be mapped (no
// client area) or larger than any screen, and so out of the user's reach. When shown it gets
// at least one pixel of client area and at most the free area of its screen, frame included;
// a dimension that has to shrink starts at the area's edge so that the whole frame is on it.
// Returns the client size to take; the window is moved here. The size is applied in one step
// by the caller: a window that has no client area even for a moment is unmapped by X11.
QSizeF TForm::fitOnScreen(const QSizeF &client, const QMargins &m) {
    const QPoint at = Widget()->pos();
    const QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return client;
    const QRect area = screen->availableGeometry();
    const qreal widest = std::max(1, area.width() - m.left() - m.right());
    const qreal tallest = std::max(1, area.height() - m.top() - m.bottom());
    const QSizeF fitted(std::clamp<qreal>(client.width(), 1, widest),
                        std::clamp<qreal>(client.height(), 1, tallest));
    const int left = fitted.width() < client.width() ? area.left() : at.x();
    const int top = fitted.height() < client.height() ? area.top() : at.y();
    if (left != at.x() || top != at.y())
        Widget()->move(left, top);
    return fitted;
}
