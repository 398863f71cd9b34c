#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class TForm1;

// Processes events until the window is exposed on its screen (its first paint done) or
// timeoutMs has passed; returns whether it was exposed.
bool WaitUntilExposed(QWidget *window, int timeoutMs = 10000);

// Builds and shows the viewer's window as the program's entry does (Initialize must have run),
// as if the executable lay in exeFolder, so that its settings file is the bench's own.
TForm1 *StartViewer(const QString &exeFolder);
void StopViewer();

// A window that only draws an image prepared beforehand at its top-left corner.
class PlainImageWindow : public QWidget {
public:
    void setImage(const QImage &image) { image_ = image; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage image_;
};
