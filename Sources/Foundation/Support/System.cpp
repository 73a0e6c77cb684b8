/*
 * Counts processors from the affinity mask, falling back to the hardware count, where 0 means
 * unknown and becomes 1.
 */
#include "Foundation/Support/System.h"

#include <sched.h>
#include <thread>

namespace tessary {

int activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? static_cast<int>(hw) : 1;
}

} // namespace tessary
