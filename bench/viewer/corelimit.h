#pragma once

#include <sched.h>

#include <algorithm>

// While it lives, the calling thread (and every thread it starts) may run on only the first
// `cores` CPUs it may run on now, as under `taskset`: the program then counts that many usable
// cores. A bench measures a small machine and a large one in turns this way, in one process.
class CoreLimit {
public:
    explicit CoreLimit(int cores) {
        CPU_ZERO(&before_);
        if (sched_getaffinity(0, sizeof before_, &before_) != 0)
            return;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &fewer);
                ++taken;
            }
        limited_ = sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    ~CoreLimit() {
        if (limited_)
            sched_setaffinity(0, sizeof before_, &before_);
    }
    CoreLimit(const CoreLimit &) = delete;
    CoreLimit &operator=(const CoreLimit &) = delete;

private:
    cpu_set_t before_;
    bool limited_ = false;
};
