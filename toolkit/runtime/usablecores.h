#pragma once

#include <QByteArrayView>

#include <optional>

// How many CPUs the calling thread may run on: its affinity mask, bounded by the CPU quota of
// its cgroup and of every cgroup above it (processLimits()), rounded up; at least 1. This, not
// the machine's total, sizes every pool of threads the program starts: a process pinned to two
// CPUs, or given two CPUs' worth of time by a container, gains nothing from a third thread.
int usableCores();

// The CPUs in the calling thread's affinity mask, at least 1.
int affinityCores();

// The whole CPUs a quota stands for, rounded up, from the text of a cgroup v2 cpu.max file
// ("200000 100000"); nothing when it sets no limit ("max 100000") or cannot be read.
std::optional<int> quotaCoresFromCpuMax(QByteArrayView cpuMax);
// The same from cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us (a quota of -1: no limit).
std::optional<int> quotaCoresFromCfs(QByteArrayView quotaUs, QByteArrayView periodUs);
