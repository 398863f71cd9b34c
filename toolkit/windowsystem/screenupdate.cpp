/*
 * Delivers a window's posted update request synchronously, so painting finishes before the XCB
 * connection is flushed, which waits for no reply.
 */
#include "screenupdate.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

void paintPending(QWidget *widget) {
    QCoreApplication::sendPostedEvents(widget->window(), QEvent::UpdateRequest);
    flushWindowSystem();
}

void flushWindowSystem() {
#if QT_CONFIG(xcb)
    // A build with XCB may still run on another platform, or without an application object; both
    // leave nothing to flush.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (xcb_connection_t *connection = x11->connection())
            xcb_flush(connection);
#endif
}
