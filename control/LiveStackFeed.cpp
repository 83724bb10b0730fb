#include "control/LiveStackFeed.h"

#include <utility>

namespace nightcomb {

void LiveStackFeed::put(const cv::Mat& frame, int recorded) {
    Target target;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Only the capture thread counts up, and it calls here after each frame: a grown count
        // is this frame recorded, and so is a count that starts again at 1 (a new recording's
        // first frame). Any other change (the count trimmed to the frames written) only moves
        // the mark.
        if (recorded > _recorded || (recorded == 1 && _recorded > 1)) {
            target = _target;
        }
        _recorded = recorded;
    }
    // Outside the lock: the live stack's inbox has a lock of its own.
    if (target) {
        target(frame);
    }
}

void LiveStackFeed::set_target(Target target) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _target = std::move(target);
}

}  // namespace nightcomb
