// The thread-limit test's helper, on the test's side of the X server:
//   threadlimithelper pictures FOLDER     the two pictures the test opens
//   threadlimithelper pixel WINDOW X Y    the colour at (X, Y) of the window, as "R G B"
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char **argv) {
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "pictures" && argc == 3) {
        // A colour JPEG our reader decodes in bands, and a grey PNG brought into the display
        // form in bands: both large enough for threads.
        QGuiApplication application(argc, argv);
        const QString folder = QString::fromLocal8Bit(argv[2]);
        QImage colour(2400, 1600, QImage::Format_RGB32);
        colour.fill(qRgb(200, 60, 30));
        QImageWriter jpeg(folder + QStringLiteral("/colour.jpg"), "jpeg");
        jpeg.setQuality(95);
        QImage grey(2400, 1600, QImage::Format_Grayscale8);
        grey.fill(90);
        return jpeg.write(colour) && grey.save(folder + QStringLiteral("/grey.png"), "PNG") ? 0 : 1;
    }
    if (mode == "pixel" && argc == 5) {
        QGuiApplication application(argc, argv);
        const QImage pixel =
            application.primaryScreen()
                ->grabWindow(WId(QByteArray(argv[2]).toULongLong()), QByteArray(argv[3]).toInt(),
                             QByteArray(argv[4]).toInt(), 1, 1)
                .toImage();
        if (pixel.isNull())
            return 1;
        const QRgb rgb = pixel.pixel(0, 0);
        std::printf("%d %d %d\n", qRed(rgb), qGreen(rgb), qBlue(rgb));
        return 0;
    }
    std::fprintf(stderr, "usage: threadlimithelper pictures FOLDER | pixel WINDOW X Y\n");
    return 2;
}
