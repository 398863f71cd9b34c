// The yardstick for start-up: a Qt window of the given client size and the viewer's caption,
// and nothing in it.
#include <QApplication>
#include <QWidget>

#include <cstdlib>

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("画像ビューワー"));
    window.resize(argc > 2 ? std::atoi(argv[1]) : 320, argc > 2 ? std::atoi(argv[2]) : 240);
    window.show();
    return application.exec();
}
