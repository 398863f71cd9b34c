#include "busycursor.h"

#include "screenupdate.h"

#include <QCursor>
#include <QGuiApplication>
#include <QThread>

BusyCursor::BusyCursor() {
    if (!qGuiApp || QThread::currentThread() != qGuiApp->thread())
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    set_ = true;
    // The work that follows keeps the event loop away: the cursor must leave now.
    flushWindowSystem();
}

BusyCursor::~BusyCursor() {
    if (set_)
        QGuiApplication::restoreOverrideCursor();
}
