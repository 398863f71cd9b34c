#pragma once

#include "Unit1.h"
#include "application.h"
#include "sysutils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <source_location>

// The layer's application object around a Qt Test run.
#define VIEWER_TEST_MAIN(TestClass)                                                                \
    int main(int argc, char **argv) {                                                              \
        TApplication application(argc, argv);                                                      \
        application.Initialize();                                                                  \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// Starts the viewer's window as the program does, as if the executable lay in exeFolder, so
// that its folder entry and its settings file are the test's own.
class ViewerSession {
public:
    explicit ViewerSession(const QString &exeFolder) {
        const QByteArray argv0 = encodeFileName(exeFolder + QStringLiteral("/imageviewer"));
        char *argv[] = {const_cast<char *>(argv0.constData())};
        setProgramArguments(1, argv);
        Application->CreateForm(Form1);
        Application->Start();
        form = Form1;
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(form->Widget());
    }
    ~ViewerSession() {
        Application->FreeMainForm();
        Form1 = nullptr;
    }
    ViewerSession(const ViewerSession &) = delete;
    ViewerSession &operator=(const ViewerSession &) = delete;

    QString settingsPath(const QString &exeFolder) const {
        return exeFolder + QStringLiteral("/imageviewer.ini");
    }

    TForm1 *form;
};

// Runs action on the next modal window of type Window as soon as it is up (a dialog started by
// the code under test blocks in its own loop until then). It watches for as long as it lives,
// however long the window takes to come. Unless the test asks Seen() itself, a watch that
// ends without having seen one fails the test where it was made.
template <class Window> class ModalWatch {
public:
    ModalWatch(std::function<void(Window *)> action, std::source_location where)
        : action_(std::move(action)), where_(where) {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto *window = qobject_cast<Window *>(QApplication::activeModalWidget());
            if (!window)
                return;
            poll_.stop();
            seen_ = true;
            action_(window);
        });
        poll_.start();
    }
    ~ModalWatch() {
        poll_.stop();
        if (!seen_ && !checked_ && !QTest::currentTestFailed())
            QTest::qFail(qPrintable(QStringLiteral("no %1 came up")
                                        .arg(QLatin1String(Window::staticMetaObject.className()))),
                         where_.file_name(), int(where_.line()));
    }
    ModalWatch(const ModalWatch &) = delete;
    ModalWatch &operator=(const ModalWatch &) = delete;

    bool Seen() const {
        checked_ = true;
        return seen_;
    }

private:
    std::function<void(Window *)> action_;
    std::source_location where_;
    QTimer poll_;
    bool seen_ = false;
    mutable bool checked_ = false;
};

template <class Window>
[[nodiscard]] ModalWatch<Window>
OnNextModal(std::function<void(Window *)> action,
            std::source_location where = std::source_location::current()) {
    return ModalWatch<Window>(std::move(action), where);
}

// Chooses a file in Qt's own file dialog and confirms it. selectFile leaves the name box
// alone while that box has the keyboard focus, which it gets once the dialog is active; the
// dialog would then confirm a stale name or stop at its own "file not found" box.
inline void AcceptFile(QFileDialog *dialog, const QString &path) {
    if (QWidget *focused = dialog->focusWidget())
        focused->clearFocus();
    dialog->selectFile(path);
    static_cast<QDialog *>(dialog)->accept();
}

inline QImage solidImage(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}
