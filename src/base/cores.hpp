#pragma once

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace tolvane {

// How many cores this process may run on: those its affinity allows (the share of the machine a container
// or `taskset` gives it), else the machine's; at least one. Pools sized by the machine alone start more
// threads than the process can run at once, and those that can't run wait on the ones that must.
inline unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace tolvane
