/*
 * Checks windowIcon() against the PNG files in ICON_DIR: the counts must agree, then each file's
 * size must be offered with equal pixels.
 */
#include "windowicon.h"

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QtTest>

// The window's icon as the program carries it: every size of the launcher's artwork, pixel
// for pixel what its PNGs hold.
class WindowIconTest : public QObject {
    Q_OBJECT

private slots:
    void everySizeHoldsItsPngsPixels() {
        const QDir folder(QStringLiteral(ICON_DIR));
        const QStringList names = folder.entryList({QStringLiteral("*.png")}, QDir::Files);
        // A missing or empty folder yields no names, and the loop would then compare nothing.
        QVERIFY(names.size() >= 2);
        const QIcon icon = windowIcon();
        QCOMPARE(icon.availableSizes().size(), names.size());
        for (const QString &name : names) {
            const QImage png = QImage(folder.filePath(name), "PNG")
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // A failed load stays null through the conversion, so it is caught here.
            QVERIFY2(!png.isNull(), qPrintable(name));
            QVERIFY2(icon.availableSizes().contains(png.size()), qPrintable(name));
            const QImage shown = icon.pixmap(png.size())
                                     .toImage()
                                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QVERIFY2(shown == png, qPrintable(name));
        }
    }
};

// QIcon::pixmap() needs the GUI application object that this macro creates.
QTEST_MAIN(WindowIconTest)
#include "tst_windowicon.moc"
