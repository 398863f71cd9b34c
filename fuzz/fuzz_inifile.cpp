#include "inifile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

QByteArray ReadBack(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Loads arbitrary bytes as a settings file, reads and writes the viewer's keys and writes the
// object back. Loading that result and writing it again must give the same bytes: what the
// write-back produces is already in the form that loading leaves.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static QTemporaryDir dir;
    if (!dir.isValid())
        return 0;
    const QString path = dir.filePath("viewer.ini");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        if (file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            return 0;
    }

    TMemIniFile ini(path);
    const int x = ini.ReadInteger("Form", "X", 0);
    const double width = ini.ReadFloat("Pan1", "W", 150.0);
    const int count = ini.ReadInteger("Cbb1", "N", 0);
    for (const QString &key : ini.ReadSection("Cbb1"))
        ini.ReadString("Cbb1", key, QString());
    ini.WriteInteger("Form", "X", x);
    ini.WriteFloat("Pan1", "W", float(width));
    ini.WriteInteger("Cbb1", "N", count);
    ini.WriteString("Cbb1", "S1", "\"/fuzz/\"");
    ini.UpdateFile();
    const QByteArray first = ReadBack(path);

    TMemIniFile(path).UpdateFile();
    if (ReadBack(path) != first)
        __builtin_trap();
    return 0;
}
