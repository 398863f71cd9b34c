#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes a fixture file whole; false when it could not.
[[nodiscard]] inline bool writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
