#include "scrollbox.h"

#include "pixelgeometry.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>

#include <cmath>

float TScrollBar::Value() const {
    return float(bar_->value());
}
void TScrollBar::SetValue(float value) {
    bar_->setValue(int(std::lround(value)));
}

TScrollBox::TScrollBox(TContainer *parent)
    : TControl(parent, std::make_unique<QScrollArea>()),
      area_(static_cast<QScrollArea *>(Widget())), hbar_(area_->horizontalScrollBar()),
      vbar_(area_->verticalScrollBar()) {
    area_->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own in the Tab cycle: its content, the image control, takes the focus.
    area_->setFocusPolicy(Qt::NoFocus);
    area_->setWidgetResizable(false);
    area_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QScroller::grabGesture(area_->viewport(), QScroller::TouchGesture);
    updateScrollBars();
}

TScrollBox::~TScrollBox() {
    QScroller::ungrabGesture(area_->viewport());
}

void TScrollBox::AdoptChildWidget(TControl *child) {
    // The area shows one content widget, the latest, and moves it as it scrolls. It would
    // delete the one it replaces: an earlier content is taken back first and stays its own
    // control's, out of view.
    if (QWidget *earlier = area_->takeWidget()) {
        earlier->hide();
        earlier->setParent(area_);
    }
    area_->setWidget(child->Widget());
}

void TScrollBox::Resized() {
    updateScrollBars();
}

void TScrollBox::ContentChanged() {
    updateScrollBars();
}

void TScrollBox::SetShowScrollBars(bool show) {
    if (show == showScrollBars_)
        return;
    showScrollBars_ = show;
    updateScrollBars();
}

float TScrollBox::ClientWidth() const {
    return Width() - (vbarShown_ ? float(area_->verticalScrollBar()->sizeHint().width()) : 0.f);
}

float TScrollBox::ClientHeight() const {
    return Height() - (hbarShown_ ? float(area_->horizontalScrollBar()->sizeHint().height()) : 0.f);
}

QSizeF TScrollBox::contentSize() const {
    const QWidget *shown = area_->widget();
    if (!shown)
        return QSizeF();
    for (const TControl *child : Controls()) {
        if (child->Widget() != shown)
            continue;
        return child->ShownSize();
    }
    return QSizeF(shown->size());
}

// Whether the content overflows is decided in whole device pixels, both sides rounded alike:
// a content of the viewport's own fractional size, whose widget is a pixel wider once rounded,
// does not overflow it.
void TScrollBox::updateScrollBars() {
    bool needH = false;
    bool needV = false;
    if (showScrollBars_) {
        const qreal ratio = area_->devicePixelRatioF();
        const auto devicePixels = [ratio](qreal length) { return toPixel(length * ratio); };
        const QSizeF content = contentSize();
        const qreal barW = area_->verticalScrollBar()->sizeHint().width();
        const qreal barH = area_->horizontalScrollBar()->sizeHint().height();
        needV = devicePixels(content.height()) > devicePixels(Height());
        needH = devicePixels(content.width()) > devicePixels(Width() - (needV ? barW : 0));
        if (needH && !needV)
            needV = devicePixels(content.height()) > devicePixels(Height() - barH);
    }
    hbarShown_ = needH;
    vbarShown_ = needV;
    area_->setHorizontalScrollBarPolicy(needH ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    area_->setVerticalScrollBarPolicy(needV ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}
