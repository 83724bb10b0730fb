#pragma once
// Hands the capture thread's recorded frames to whichever live stack runs. The window connects it
// to frame_signal once, before the capture thread starts, so a live stack started or ended during
// a recording changes no connection of a running sender; it only swaps the target here.

#include <functional>
#include <mutex>
#include <opencv2/core.hpp>

namespace nightcomb {

class LiveStackFeed {
  public:
    using Target = std::function<void(const cv::Mat& frame)>;

    // Capture thread, for every frame, right after the recorder has taken it or not: recorded is
    // the recorder's count with this frame (RecordingSource::recorded_frames). The frame goes on
    // only when that count has grown since the frame before, so the live stack holds only frames
    // the recording holds: none the camera sends past the frame limit, after a halt or before
    // the recording began, and its count never runs ahead of the frame counter.
    void put(const cv::Mat& frame, int recorded);
    // GUI thread: the live stack's frame_input, or an empty target when none runs. A frame
    // being passed on meanwhile still reaches the old target, which stays alive for it.
    void set_target(Target target);

  private:
    std::mutex _mutex;
    Target _target;
    int _recorded = 0;  // the recorder's count at the last frame seen, with a target or not
};

}  // namespace nightcomb
