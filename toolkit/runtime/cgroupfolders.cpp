/*
 * Turns the process's cgroup lines into the folders where a controller's files may lie. The
 * constructor reads the lines and finds the mounts once; foldersUp then only combines them,
 * without touching the disk. If the cgroup file cannot be opened, no lines are kept and foldersUp
 * returns an empty list.
 */
#include "cgroupfolders.h"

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
        // "/a/b" is cut at index 2 to "/a"; there the slash is at 0, so one character is kept and
        // "/" ends the loop.
        path.truncate(slash <= 0 ? 1 : slash);
    }
}
} // namespace

ProcessCgroups::ProcessCgroups(const QString &procRoot, const QString &sysRoot)
    : cgroupRoot_(sysRoot + QStringLiteral("/fs/cgroup")) {
    QFile cgroups(procRoot + QStringLiteral("/self/cgroup"));
    if (!cgroups.open(QIODevice::ReadOnly))
        return;
    bool v2 = false;
    for (const QByteArray &line : cgroups.read(1 << 16).split('\n')) {
        const QByteArrayList fields = line.split(':');
        // Also skips the empty piece after the last newline.
        if (fields.size() < 3)
            continue;
        const bool unified = fields[0] == "0" && fields[1].isEmpty();
        v2 = v2 || unified;
        // A path may itself contain colons: "0::/a:b" splits into four fields, and joining from
        // the third restores "/a:b".
        lines_.append({unified ? QByteArrayList() : fields[1].split(','), fields.mid(2).join(':')});
    }
    // A v2 mount is told from v1's tmpfs by the file every v2 group has.
    if (v2)
        for (const QString &mount : {cgroupRoot_, cgroupRoot_ + QStringLiteral("/unified")})
            if (QFileInfo::exists(mount + QStringLiteral("/cgroup.controllers")))
                v2Mounts_.append(mount);
    v1MountNames_ = QDir(cgroupRoot_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

QStringList ProcessCgroups::foldersUp(QByteArrayView v1Controller) const {
    QStringList folders;
    for (const Line &line : lines_) {
        // No controllers means the v2 line, which applies to whichever controller is asked for.
        if (line.controllers.isEmpty()) {
            for (const QString &mount : v2Mounts_)
                appendUpFrom(folders, mount, line.path);
        } else if (line.controllers.contains(v1Controller)) {
            // "cpu" and "cpu,cpuacct" hold cpu, "cpuacct" does not.
            for (const QString &name : v1MountNames_)
                if (name.toUtf8().split(',').contains(v1Controller))
                    appendUpFrom(folders, cgroupRoot_ + u'/' + name, line.path);
        }
    }
    return folders;
}
