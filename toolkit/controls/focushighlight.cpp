#include "focushighlight.h"

#include <QPainter>
#include <QRegion>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QWidget>

namespace {
// The band along the edges in which the highlight is drawn: a style may also tint the inside of
// its focus rectangle (Fusion does), which would change the picture's own pixels.
constexpr int EdgeBand = 2;
} // namespace

FocusHighlight::~FocusHighlight() {
    if (!widget_->hasFocus())
        return;
    QPainter painter(widget_);
    const QRect whole = widget_->rect();
    painter.setClipRegion(
        QRegion(whole).subtracted(whole.adjusted(EdgeBand, EdgeBand, -EdgeBand, -EdgeBand)));
    QStyleOptionFocusRect option;
    option.initFrom(widget_);
    option.backgroundColor = widget_->palette().color(QPalette::Window);
    widget_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, widget_);
}
