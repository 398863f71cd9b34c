// A program whose window fails in its creation handler: the start-up must end with the run
// time's report and exit status 1, without showing any window.
#include "application.h"
#include "controls.h"
#include "exceptions.h"

#include <QApplication>
#include <QEvent>

#include <cstdio>

namespace {
class ShowWatcher : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            std::printf("shown\n");
        return false;
    }
};

class FailingForm : public TForm {
public:
    FailingForm() {
        OnCreate = [](TObject *) {
            throw EDirectoryNotFoundException(QStringLiteral("指定されたパスが見つかりません"));
        };
    }
};

FailingForm *Form = nullptr;
} // namespace

int main(int argc, char *argv[]) {
    return TApplication::Main(argc, argv, [] {
        static ShowWatcher watcher;
        qApp->installEventFilter(&watcher);
        Application->Initialize();
        Application->CreateForm(Form);
        Application->Run();
    });
}
