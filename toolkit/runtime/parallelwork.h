#pragma once

#include <functional>

struct ProcessLimits;

// Runs task(0) ... task(count - 1) on at most `threads` threads, the calling thread among them,
// and returns once every task has run: the threads take the tasks in order, each the next one
// not yet taken. A thread that cannot be started (the process or the user is out of threads or
// memory for one) leaves its share to the others, and the caller runs them all when none can
// start, so a limit on threads never ends work that could go on. When a task throws, the tasks
// not yet taken are skipped and the first exception is rethrown here, after every thread has
// ended. Returns how many threads took part, the caller included.
int runInParallel(int count, int threads, const std::function<void(int)> &task);

// How many threads this process can have running at once now, up to `most`, within the room its
// cgroups' pids controllers leave. Where a limit on tasks whose room cannot be read could stand
// in the way (the user's RLIMIT_NPROC below a few thousand), it starts that many that wait until
// all are tried, ends them, and returns once the system has let them all go, so that what they
// held can be had again at once; elsewhere it starts none. The limits are read anew.
int startableThreads(int most);
// The same within limits already read.
int startableThreads(int most, const ProcessLimits &limits);
