#include "application.h"

#include "codecs.h"
#include "controls.h"
#include "display.h"
#include "exceptions.h"
#include "fontwarmup.h"
#include "interfacefont.h"
#include "messagefilter.h"
#include "qttranslations.h"
#include "sysutils.h"
#include "threadreadiness.h"
#include "windowicon.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

TApplication *Application = nullptr;

namespace {
// How deeply event deliveries nest on the GUI thread: 0 between events.
int guiDeliveryDepth = 0;

// The last safety net: an exception that escapes a Qt event handler of the layer's own is
// reported instead of unwinding out of the event loop.
class ToolkitQtApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        if (QThread::currentThread() != thread())
            return notifyOffGuiThread(receiver, event);
        bool handled = false;
        std::exception_ptr failure;
        ++guiDeliveryDepth;
        try {
            handled = QApplication::notify(receiver, event);
        } catch (...) {
            failure = std::current_exception();
        }
        --guiDeliveryDepth;
        if (failure && Application)
            Application->HandleException(failure);
        return handled;
    }

private:
    // The report belongs to the GUI thread.
    bool notifyOffGuiThread(QObject *receiver, QEvent *event) {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            QMetaObject::invokeMethod(
                this,
                [error = std::current_exception()] {
                    if (Application)
                        Application->HandleException(error);
                },
                Qt::QueuedConnection);
            return false;
        }
    }
};

const Exception *innermost(const Exception &error) {
    const Exception *found = nullptr;
    for (const Exception *inner = error.InnerException(); inner; inner = inner->InnerException())
        if (!inner->Message().isEmpty())
            found = inner;
    return found;
}

QString messageOf(const std::exception &error) {
    if (const auto *e = dynamic_cast<const Exception *>(&error)) {
        if (const Exception *inner = innermost(*e))
            return inner->Message();
        return e->Message();
    }
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return QStringLiteral("Out of memory");
    return QString::fromUtf8(error.what());
}

QByteArray classNameOf(const std::exception &error) {
    if (const auto *e = dynamic_cast<const Exception *>(&error))
        return e->ClassName();
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return "EOutOfMemory";
    int status = 0;
    char *demangled = abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status);
    QByteArray name =
        status == 0 && demangled ? QByteArray(demangled) : QByteArray(typeid(error).name());
    std::free(demangled);
    return name;
}

const void *codeAddressOf(const std::exception &error) {
    if (const auto *e = dynamic_cast<const Exception *>(&error))
        return e->Address();
    return nullptr;
}

QString withFullStop(QString text) {
    if (!text.isEmpty() && text.back().unicode() > u'.')
        text += u'.';
    return text;
}
} // namespace

QString errorReportText(const std::exception &error) {
    return withFullStop(messageOf(error));
}

TApplication::TApplication(int &argc, char **argv) {
    setProgramArguments(argc, argv);
    // Qt's platform may complain while it starts.
    installMessageFilter();
    requireThreads();
    const std::shared_ptr<void> display = requireDisplay();
    const FontConfigurationWarmUp fonts;
    qtApp_ = std::make_unique<ToolkitQtApplication>(argc, argv);
    // The main window's close ends the application; other windows (reports, dialogs) do not.
    qtApp_->setQuitOnLastWindowClosed(false);
    installQtTranslations(*qtApp_);
    preferProportionalFont();
#ifdef IMAGEVIEWER_DESKTOP_FILE_NAME
    // Groups the window with its launcher, and shows the launcher's icon on it.
    QGuiApplication::setDesktopFileName(QStringLiteral(IMAGEVIEWER_DESKTOP_FILE_NAME));
    if (const QIcon icon = windowIcon(); !icon.isNull())
        QGuiApplication::setWindowIcon(icon);
#endif
    Application = this;
}

TApplication::~TApplication() {
    delete mainForm_;
    mainForm_ = nullptr;
    Application = nullptr;
}

void TApplication::Initialize() {
    installMessageFilter();
    TBitmapCodecManager::Initialize();
}

TForm *TApplication::CreateMainForm() {
    if (!formFactory_)
        throw EInvalidOperation(QStringLiteral("No main form has been registered"));
    // A registration builds one window: the variable it fills may not outlive this call.
    mainForm_ = std::exchange(formFactory_, nullptr)();
    Dispatch([this] { mainForm_->DoCreate(); });
    rethrowStartupError();
    // The window's resize handler runs once more right after its creation handler.
    Dispatch([this] { mainForm_->DoResize(); });
    rethrowStartupError();
    return mainForm_;
}

void TApplication::FreeMainForm() {
    delete mainForm_;
    mainForm_ = nullptr;
    running_ = false;
    terminated_ = false;
}

void TApplication::Start() {
    CreateMainForm();
    mainForm_->Show();
    rethrowStartupError();
    running_ = true;
}

void TApplication::Run() {
    Start();
    if (terminated_)
        return;
    looping_ = true;
    qtApp_->exec();
    looping_ = false;
}

void TApplication::Terminate() {
    terminated_ = true;
    // Without a running loop an exit request would stay pending and end the next local loop,
    // such as an error report's, the moment it starts.
    if (looping_)
        QCoreApplication::exit(0);
}

bool TApplication::Dispatch(const std::function<void()> &handler) {
    if (dispatchDepth_ > 0) {
        handler();
        return true;
    }
    std::exception_ptr failure;
    ++dispatchDepth_;
    try {
        handler();
    } catch (...) {
        failure = std::current_exception();
    }
    --dispatchDepth_;
    if (!failure)
        return true;
    if (running_) {
        // The failing handler's frames are gone: the box comes before any further input.
        pendingReports_.append(failure);
        showNextReport();
    } else if (!startupError_) {
        startupError_ = failure;
    }
    return false;
}

void TApplication::rethrowStartupError() {
    if (startupError_) {
        std::exception_ptr error = startupError_;
        startupError_ = nullptr;
        std::rethrow_exception(error);
    }
}

void TApplication::HandleException(std::exception_ptr error) {
    pendingReports_.append(error);
    if (dispatchDepth_ == 0 && guiDeliveryDepth == 0) {
        showNextReport();
        return;
    }
    // Raised inside a handler's own event loop (a dialog it runs): shown from that loop.
    if (!reporting_ && pendingReports_.size() == 1)
        QTimer::singleShot(0, this, &TApplication::showNextReport);
}

void TApplication::AfterReports(std::function<void()> action) {
    if (pendingReports_.isEmpty() && !reporting_) {
        QTimer::singleShot(0, this, std::move(action));
        return;
    }
    afterReports_.append(std::move(action));
}

void TApplication::showNextReport() {
    if (reporting_)
        return;
    reporting_ = true;
    while (!pendingReports_.isEmpty()) {
        std::exception_ptr error = pendingReports_.takeFirst();
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            ShowException(e);
        } catch (...) {
            ShowException(Exception(QStringLiteral("Unknown error")));
        }
    }
    reporting_ = false;
    const QList<std::function<void()>> actions = std::exchange(afterReports_, {});
    for (const auto &action : actions)
        action();
}

void TApplication::ShowException(const std::exception &error) {
    QWidget *parent = mainForm_ && mainForm_->Widget()->isVisible() ? mainForm_->Widget() : nullptr;
    QMessageBox box(QMessageBox::Information, QString(), errorReportText(error), QMessageBox::Ok,
                    parent);
    box.setWindowModality(Qt::ApplicationModal);
    // "OK" in every language: the report is not Qt's to translate.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

int TApplication::Main(int argc, char **argv, const std::function<void()> &body) {
    std::unique_ptr<TApplication> application;
    try {
        application = std::make_unique<TApplication>(argc, argv);
        body();
        return 0;
    } catch (const std::exception &error) {
        const QByteArray module = encodeFileName(ExtractFileName(ParamStr(0)));
        // One line, so that a start-up that failed reads as one report among other output.
        std::fprintf(stderr, "Exception %s in module %s at %p: %s\n",
                     classNameOf(error).constData(), module.constData(), codeAddressOf(error),
                     withFullStop(messageOf(error)).toUtf8().constData());
    } catch (...) {
        std::fprintf(stderr, "Unknown exception in module %s.\n",
                     encodeFileName(ExtractFileName(ParamStr(0))).constData());
    }
    std::fflush(stderr);
    return 1;
}
