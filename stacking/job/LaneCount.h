#pragma once
// How many lanes (OrderedLanes) a job prepares its frames on when nobody chose: one per hardware
// thread the process may run on, fewer when the frames those lanes hold at once would not fit in
// the memory the machine has free. Plain functions; the machine is asked afresh on every call.

#include <cstdint>

namespace nightcomb {

// What a lane keeps alive at its worst, in frames of the job's size: the frame as read, its grey
// and float copies for registration, the aligned frame, and the finished frame waiting its turn
// in the lanes' window.
constexpr int FRAMES_PER_LANE = 6;

// The lane count for the hardware threads the process may use, the bytes of memory available
// and the bytes of one frame: every thread, but at most as many lanes as fit their frames into
// half that memory, and never fewer than one. A figure not known (0 or below) sets no limit.
int lanes_for(int hardware_threads, std::int64_t available_bytes, std::int64_t frame_bytes);

// The hardware threads this process may run on: the CPUs of its affinity mask (taskset, a
// container's cpuset), else std::thread::hardware_concurrency(); at least 1.
int usable_hardware_threads();

// The memory the machine can give without swapping (MemAvailable of /proc/meminfo), or 0 when
// it cannot tell.
std::int64_t available_memory_bytes();

// lanes_for with this machine's figures.
int machine_lanes(std::int64_t frame_bytes);

}  // namespace nightcomb
