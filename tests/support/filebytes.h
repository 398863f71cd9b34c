#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes bytes as the whole content of the file at path; false when that fails.
inline bool writeFileBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}
