/*
 * Unites every screen's available area in one rectangle, counting any gaps between them.
 */
#include "desktoparea.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

int desktopAvailableWidth() {
    QRect area;
    for (const QScreen *screen : QGuiApplication::screens())
        area |= screen->availableGeometry();
    return area.width();
}
