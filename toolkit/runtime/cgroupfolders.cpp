#include "cgroupfolders.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// The group's folder and every one above it, under one hierarchy's mount.
void appendUpFrom(QStringList &folders, const QString &mount, QByteArray path) {
    for (;;) {
        folders.append(mount + QString::fromUtf8(path));
        if (path.isEmpty() || path == "/")
            return;
        const qsizetype slash = path.lastIndexOf('/');
        path.truncate(slash <= 0 ? 1 : slash);
    }
}

// The folders of <sys>/fs/cgroup that mount a v1 hierarchy holding the controller: "cpu" and
// "cpu,cpuacct" hold cpu, "cpuacct" does not.
QStringList v1Mounts(const QString &cgroupRoot, QByteArrayView controller) {
    QStringList mounts;
    const QStringList names = QDir(cgroupRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        if (name.toUtf8().split(',').contains(controller))
            mounts.append(cgroupRoot + u'/' + name);
    return mounts;
}
} // namespace

QStringList cgroupFoldersUp(const QString &procRoot, const QString &sysRoot,
                            QByteArrayView v1Controller) {
    QFile cgroups(procRoot + QStringLiteral("/self/cgroup"));
    if (!cgroups.open(QIODevice::ReadOnly))
        return {};
    const QString cgroupRoot = sysRoot + QStringLiteral("/fs/cgroup");
    QStringList folders;
    for (const QByteArray &line : cgroups.read(1 << 16).split('\n')) {
        const QByteArrayList fields = line.split(':');
        if (fields.size() < 3)
            continue;
        const QByteArray path = fields.mid(2).join(':');
        if (fields[0] == "0" && fields[1].isEmpty()) {
            // A v2 mount is told from v1's tmpfs by the file every v2 group has.
            for (const QString &mount : {cgroupRoot, cgroupRoot + QStringLiteral("/unified")})
                if (QFileInfo::exists(mount + QStringLiteral("/cgroup.controllers")))
                    appendUpFrom(folders, mount, path);
        } else if (fields[1].split(',').contains(v1Controller)) {
            for (const QString &mount : v1Mounts(cgroupRoot, v1Controller))
                appendUpFrom(folders, mount, path);
        }
    }
    return folders;
}
