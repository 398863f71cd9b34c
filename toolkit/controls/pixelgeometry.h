#pragma once

#include <QRect>
#include <QRectF>

#include <algorithm>
#include <cmath>

// The layout takes any size it is given (a stored window size is applied unchecked); Qt's own
// limit for a widget's size bounds the pixels, so that edges and sizes stay within int.
inline int toPixel(qreal coordinate) {
    constexpr qreal Limit = 16777215; // QWIDGETSIZE_MAX
    if (std::isnan(coordinate))
        return 0;
    return int(std::lround(std::clamp(coordinate, -Limit, Limit)));
}

// Layout units to whole pixels: edges are rounded, so docked neighbours never overlap or gap.
inline QRect toPixels(const QRectF &r) {
    const int left = toPixel(r.left());
    const int top = toPixel(r.top());
    const int right = toPixel(r.left() + std::max<qreal>(r.width(), 0));
    const int bottom = toPixel(r.top() + std::max<qreal>(r.height(), 0));
    return QRect(left, top, right - left, bottom - top);
}
