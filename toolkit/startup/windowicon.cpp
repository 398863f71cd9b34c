#include "windowicon.h"

#include <QDir>

#ifdef IMAGEVIEWER_DESKTOP_FILE_NAME
QIcon windowIcon() {
    const QDir folder(QStringLiteral(":/icons"));
    QIcon icon;
    const QString pattern = QStringLiteral(IMAGEVIEWER_DESKTOP_FILE_NAME "*.png");
    for (const QString &name : folder.entryList({pattern}, QDir::Files))
        icon.addFile(folder.filePath(name));
    return icon;
}
#endif
