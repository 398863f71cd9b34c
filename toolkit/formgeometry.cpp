#include "form.h"

#include "application.h"
#include "pixelgeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

// The window's outer frame: position, outer size through the frame margins, and keeping it
// on a screen.

QMargins TForm::frameMargins() const {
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
    setClientModel(QSizeF(width, height));
    NotifySizeChange();
}

void TForm::clientResizedByPlatform(const QSize &size) {
    if (size == toPixels(QRectF(0, 0, ClientWidth(), ClientHeight())).size())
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
    Application->Dispatch([&] {
        setClientSize(outerWidth - m.left() - m.right(), outerHeight - m.top() - m.bottom());
    });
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
