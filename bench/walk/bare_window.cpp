// The yardsticks for start-up: a Qt window of the given client size and the viewer's caption,
// with nothing in it, or (with "widgets" after the size) with the kinds of widgets the viewer's
// window has and their texts, and nothing behind them: no settings, no icon, no files.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>
#include <cstring>

namespace {
void addWidgets(QWidget &window) {
    auto *side = new QWidget;
    auto *top = new QHBoxLayout;
    top->addWidget(new QPushButton(QStringLiteral("[F]")));
    auto *folders = new QComboBox;
    folders->addItems(
        {QStringLiteral("/home/user/Pictures"), QStringLiteral("/home/user"), QStringLiteral("/")});
    top->addWidget(folders, 1);
    auto *files = new QListWidget;
    files->addItems({QStringLiteral("photo-01.jpg"), QStringLiteral("photo-02.png"),
                     QStringLiteral("scan.tif")});
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->addLayout(top);
    sideLayout->addWidget(files, 1);

    auto *area = new QWidget;
    auto *areaLayout = new QVBoxLayout(area);
    areaLayout->addWidget(new QCheckBox(QStringLiteral("Fit")));
    areaLayout->addWidget(new QScrollArea, 1);

    auto *splitter = new QSplitter;
    splitter->addWidget(side);
    splitter->addWidget(area);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter, 1);
    layout->addWidget(new QLabel(QStringLiteral("/home/user/Pictures/photo-01.jpg")));
}
} // namespace

int main(int argc, char **argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("画像ビューワー"));
    if (argc > 3 && std::strcmp(argv[3], "widgets") == 0)
        addWidgets(window);
    window.resize(argc > 2 ? std::atoi(argv[1]) : 320, argc > 2 ? std::atoi(argv[2]) : 240);
    window.show();
    return application.exec();
}
