#include "application.h"
#include "form.h"
#include "imagecontrol.h"

#include <QtTest>

#include <cmath>

namespace {
const QRgb TopLeft = qRgb(220, 30, 30);
const QRgb TopRight = qRgb(30, 200, 40);
const QRgb BottomLeft = qRgb(40, 60, 230);
const QRgb BottomRight = qRgb(240, 220, 20);

// A picture in four flat quarters.
QImage quadrants(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool right = x >= size.width() / 2, bottom = y >= size.height() / 2;
            image.setPixel(
                x, y, bottom ? (right ? BottomRight : BottomLeft) : (right ? TopRight : TopLeft));
        }
    return image;
}

QString colour(QRgb pixel) {
    return QStringLiteral("#%1").arg(pixel & 0xffffff, 6, 16, QLatin1Char('0'));
}
} // namespace

// The picture as the image control shows it on the screen's device pixels: at natural size, fitted
// (reduced, drawn from its rendition) and enlarged, the picture fills the control's widget to its
// last row and column and shows each quarter where it belongs. The same test runs at device
// pixel ratios 1, 1.5 and 2 (QT_SCALE_FACTOR), where a rendition made or drawn at the wrong
// size would leave an edge unpainted or show the picture magnified.
class ImageControlTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QCOMPARE(qApp->devicePixelRatio(), qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                               ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                                               : 1.0);
    }

    void thePictureFillsItsWidgetQuarterByQuarter_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<float>("scale");
        QTest::newRow("natural size") << QSize(90, 70) << 1.f;
        QTest::newRow("reduced to a whole size") << QSize(600, 400) << 0.5f;
        QTest::newRow("reduced to half a pixel more than a whole size") << QSize(301, 201) << 0.5f;
        QTest::newRow("reduced to an odd size") << QSize(302, 202) << 0.5f;
        QTest::newRow("reduced to three quarters of a pixel more") << QSize(603, 403) << 0.25f;
        QTest::newRow("reduced by an uneven factor") << QSize(1000, 700) << 0.3f;
        QTest::newRow("enlarged") << QSize(40, 30) << 1.7f;
    }
    void thePictureFillsItsWidgetQuarterByQuarter() {
        QFETCH(QSize, picture);
        QFETCH(float, scale);
        TForm form;
        form.SetClientWidth(800);
        form.SetClientHeight(600);
        auto *image = new TImageControl(&form);
        image->SetBounds(0, 0, float(picture.width()), float(picture.height()));
        form.Show();
        image->Bitmap().Assign(quadrants(picture));
        image->SetScale(scale, scale);
        const QImage shown =
            image->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY(!shown.isNull());
        // The corners, and points either side of the middle that a picture magnified by half
        // again would show from the wrong quarter.
        for (const double fy : {0.0, 0.4, 0.6, 1.0})
            for (const double fx : {0.0, 0.4, 0.6, 1.0}) {
                const QPoint at(int(std::lround(fx * (shown.width() - 1))),
                                int(std::lround(fy * (shown.height() - 1))));
                const QRgb expected = fy > 0.5 ? (fx > 0.5 ? BottomRight : BottomLeft)
                                               : (fx > 0.5 ? TopRight : TopLeft);
                QVERIFY2(shown.pixel(at) == expected,
                         qPrintable(QStringLiteral("%1 x %2 shown: %3 at %4, %5 instead of %6")
                                        .arg(shown.width())
                                        .arg(shown.height())
                                        .arg(colour(shown.pixel(at)))
                                        .arg(at.x())
                                        .arg(at.y())
                                        .arg(colour(expected))));
            }
    }
};

int main(int argc, char **argv) {
    TApplication application(argc, argv);
    application.Initialize();
    ImageControlTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_imagecontrol.moc"
