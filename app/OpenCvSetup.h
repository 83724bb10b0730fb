#pragma once
// OpenCV's one-time start-up, done on the main thread before any worker runs.

namespace nightcomb {

// OpenCV loads its optional runtimes (the OpenCL loader, the thread pool's helpers) with dlopen
// the first time a frame function needs them. Done by a worker thread, each failed load leaves
// glibc's per-thread error buffer behind; when that thread is still tearing down as the program
// exits, LeakSanitizer reports the buffer as a leak, now and then. Call this first in main():
// the loads then happen once, on the main thread, and every later use finds them done.
void prepare_opencv();

}  // namespace nightcomb
