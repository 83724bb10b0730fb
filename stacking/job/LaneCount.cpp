#include "stacking/job/LaneCount.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

namespace nightcomb {

int lanes_for(int hardware_threads, std::int64_t available_bytes, std::int64_t frame_bytes) {
    int lanes = std::max(1, hardware_threads);
    if (available_bytes > 0 && frame_bytes > 0) {
        // Half of what is free: the window, the result and the system keep the rest.
        const std::int64_t per_lane = frame_bytes * FRAMES_PER_LANE;
        const std::int64_t fit = available_bytes / 2 / per_lane;
        lanes = static_cast<int>(std::min<std::int64_t>(lanes, fit));
    }
    return std::max(1, lanes);
}

int usable_hardware_threads() {
    // hardware_concurrency() counts every CPU of the machine, also those taskset or a cpuset
    // keeps this process off, where extra lanes would only take turns.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int allowed = CPU_COUNT(&set);
        if (allowed > 0) {
            return allowed;
        }
    }
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

std::int64_t available_memory_bytes() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::int64_t value = 0;
    std::string unit;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemAvailable:") {
            return value * 1024;  // the kernel counts in kB
        }
    }
    return 0;
}

int machine_lanes(std::int64_t frame_bytes) {
    return lanes_for(usable_hardware_threads(), available_memory_bytes(), frame_bytes);
}

}  // namespace nightcomb
