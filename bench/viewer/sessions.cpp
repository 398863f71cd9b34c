/*
 * Runs the viewer inside the bench's own process: StartViewer creates the main form, starts the
 * application and waits for its window, and StopViewer frees the form again. The wait pumps the Qt
 * event loop itself, since nothing else runs it here. PlainImageWindow paints a ready image and
 * nothing more.
 */
#include "sessions.h"

#include "Unit1.h"
#include "application.h"
#include "measure.h"
#include "sysutils.h"

#include <QCoreApplication>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

bool WaitUntilExposed(QWidget *window, int timeoutMs) {
    const qint64 deadline = MonotonicNs() + qint64(timeoutMs) * 1000000;
    for (;;) {
        // Fetched anew each pass, because a widget has no window handle until its native window is
        // created.
        QWindow *handle = window->windowHandle();
        if (handle && handle->isExposed())
            return true;
        if (MonotonicNs() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

TForm1 *StartViewer(const QString &exeFolder) {
    const QByteArray argv0 = QFile::encodeName(exeFolder + QStringLiteral("/imageviewer"));
    char *argv[] = {const_cast<char *>(argv0.constData())};
    setProgramArguments(1, argv);
    Application->CreateForm(Form1);
    Application->Start();
    WaitUntilExposed(Form1->Widget());
    return Form1;
}

void StopViewer() {
    Application->FreeMainForm();
    // The global would otherwise still point to the freed form.
    Form1 = nullptr;
}

void PlainImageWindow::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawImage(QPointF(0, 0), image_);
}
