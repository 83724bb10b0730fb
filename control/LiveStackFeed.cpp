#include "control/LiveStackFeed.h"

#include <utility>

namespace nightcomb {

void LiveStackFeed::put(const cv::Mat& frame, bool /*should_update_ui*/) {
    Target target;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        target = _target;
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
