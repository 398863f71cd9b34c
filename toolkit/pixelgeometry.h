#pragma once

#include <QRect>
#include <QRectF>

#include <algorithm>
#include <cmath>

// Layout units to whole pixels: edges are rounded, so docked neighbours never overlap or gap.
inline QRect toPixels(const QRectF &r) {
    const int left = int(std::lround(r.left()));
    const int top = int(std::lround(r.top()));
    const int right = int(std::lround(r.left() + std::max<qreal>(r.width(), 0)));
    const int bottom = int(std::lround(r.top() + std::max<qreal>(r.height(), 0)));
    return QRect(left, top, right - left, bottom - top);
}
