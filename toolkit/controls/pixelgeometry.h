#pragma once

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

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

// A size in layout units as whole pixels, each length rounded as an edge is.
inline QSize toPixels(const QSizeF &size) {
    return QSize(toPixel(std::max<qreal>(size.width(), 0)),
                 toPixel(std::max<qreal>(size.height(), 0)));
}

// The device pixels that so many pixels cover at a device pixel ratio, rounded as Qt rounds a
// widget's backing store and grab(): a picture of this size covers its widget to the last row.
inline QSize toDevicePixels(const QSize &pixels, qreal ratio) {
    return (QSizeF(pixels) * ratio).toSize();
}
