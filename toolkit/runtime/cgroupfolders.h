#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// The folders of this process's cgroups that a controller's files sit in, each hierarchy's from
// the process's own group up to the hierarchy's root, as /proc/self/cgroup names them: cgroup v2
// ("0::/path") where it is mounted (<sys>/fs/cgroup, or <sys>/fs/cgroup/unified beside v1), and
// v1 ("4:memory:/path", "1:cpu:/path", "2:cpu,cpuacct:/path") under the folder of
// <sys>/fs/cgroup whose name lists the controller. procRoot and sysRoot stand for /proc and
// /sys, so that a test can lay out a tree of its own.
QStringList cgroupFoldersUp(const QString &procRoot, const QString &sysRoot,
                            QByteArrayView v1Controller);
