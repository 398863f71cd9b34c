#pragma once

#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

// This process's cgroups, as /proc/self/cgroup names them, and where their hierarchies are
// mounted: cgroup v2 ("0::/path") at <sys>/fs/cgroup, or at <sys>/fs/cgroup/unified beside v1,
// and v1 ("4:memory:/path", "1:cpu:/path", "2:cpu,cpuacct:/path") under the folder of
// <sys>/fs/cgroup whose name lists the controller. procRoot and sysRoot stand for /proc and
// /sys, so that a test can lay out a tree of its own. Read once, asked for each controller.
class ProcessCgroups {
public:
    ProcessCgroups(const QString &procRoot, const QString &sysRoot);

    // The folders a controller's files sit in, each hierarchy's from the process's own group up
    // to the hierarchy's root: v2's whatever the controller, v1's where its line names it.
    QStringList foldersUp(QByteArrayView v1Controller) const;

private:
    struct Line {
        QByteArrayList controllers; // empty for v2
        QByteArray path;
    };
    QList<Line> lines_;
    QStringList v2Mounts_;
    QString cgroupRoot_;
    QStringList v1MountNames_;
};
