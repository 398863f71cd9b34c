#include "windowicon.h"

#include <QDir>
#include <QImageReader>
#include <QPixmap>

#ifdef IMAGEVIEWER_DESKTOP_FILE_NAME
QIcon windowIcon() {
    const QDir folder(QStringLiteral(":/icons"));
    QIcon icon;
    const QString pattern = QStringLiteral(IMAGEVIEWER_DESKTOP_FILE_NAME "*.png");
    for (const QString &name : folder.entryList({pattern}, QDir::Files)) {
        // Read as PNG and nothing else: asked to detect the format, Qt loads every image plugin
        // installed to ask it about the file, a good part of the start-up.
        QImageReader reader(folder.filePath(name), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
#endif
