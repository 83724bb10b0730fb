#pragma once
// Hands the capture thread's frames to whichever live stack runs. The window connects it to
// frame_signal once, before the capture thread starts, so a live stack started or ended during
// a recording changes no connection of a running sender; it only swaps the target here.

#include <functional>
#include <mutex>
#include <opencv2/core.hpp>

namespace nightcomb {

class LiveStackFeed {
  public:
    using Target = std::function<void(const cv::Mat& frame)>;

    // Capture thread, for every frame: passes it on to the target, if there is one.
    void put(const cv::Mat& frame, bool should_update_ui);
    // GUI thread: the live stack's frame_input, or an empty target when none runs. A frame
    // being passed on meanwhile still reaches the old target, which stays alive for it.
    void set_target(Target target);

  private:
    std::mutex _mutex;
    Target _target;
};

}  // namespace nightcomb
