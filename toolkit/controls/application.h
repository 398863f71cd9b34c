#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

class TForm;
class QApplication;

// The error report's text: the message (or the innermost non-empty inner message), with "."
// appended when the last character's code lies above that of ".".
QString errorReportText(const std::exception &error);

// The application object: owns the Qt application, builds the main window when Run starts,
// runs the event loop and reports errors that escape the program's handlers.
class TApplication : public QObject {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    ~TApplication() override;

    void Initialize();
    template <class T> void CreateForm(T *&reference) {
        formFactory_ = [&reference]() -> TForm * {
            reference = new T();
            return reference;
        };
    }
    // Builds the registered window, runs its creation handler, shows it and runs the event
    // loop until Terminate. An error before the loop runs leaves Run as an exception.
    void Run();
    // Run without the event loop: builds and shows the main window and then reports errors
    // as the running program does (the tests' way in).
    void Start();
    void Terminate();
    bool Terminated() const { return terminated_; }
    TForm *MainForm() const { return mainForm_; }

    // Runs a handler of the program on behalf of an event. The outermost run catches what
    // escapes and reports it; a nested run lets the error pass to the handler that caused it,
    // so that the rest of that handler is abandoned too.
    bool Dispatch(const std::function<void()> &handler);
    // The toolkit's default error report, one modal box at a time: shown as soon as no
    // handler's frames remain (an outermost Dispatch shows it as it returns), so no other
    // input is handled before it.
    void HandleException(std::exception_ptr error);
    void ShowException(const std::exception &error);
    // Runs after every pending error report has been dismissed.
    void AfterReports(std::function<void()> action);
    // Builds the main window and runs its start-up handlers, without showing it.
    TForm *CreateMainForm();
    // Releases the main window without running its close sequence (tests start several).
    void FreeMainForm();

    // The program entry's frame: sets up the run time, runs body, and turns an error that
    // escapes it into the run time's report on standard error and exit status 1.
    static int Main(int argc, char **argv, const std::function<void()> &body);

private:
    void rethrowStartupError();
    void showNextReport();

    std::unique_ptr<QApplication> qtApp_;
    std::function<TForm *()> formFactory_;
    TForm *mainForm_ = nullptr;
    int dispatchDepth_ = 0;
    bool running_ = false;
    bool looping_ = false;
    bool terminated_ = false;
    bool reporting_ = false;
    std::exception_ptr startupError_;
    QList<std::exception_ptr> pendingReports_;
    QList<std::function<void()>> afterReports_;
};

extern TApplication *Application;
