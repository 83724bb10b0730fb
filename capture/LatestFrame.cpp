/*
 * A mutex guards one slot: put overwrites it, take empties it, and the next put then signals
 * again.
 */
#include "capture/LatestFrame.h"

namespace nightcomb {

void LatestFrame::put(const cv::Mat& frame, bool should_update_ui) {
    bool was_full = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        was_full = _full;
        _frame = frame;
        _update = _update || should_update_ui;
        _full = true;
    }
    // Emitted after the lock is released: a directly connected slot calling take would otherwise
    // deadlock.
    if (!was_full) {
        emit frame_ready();
    }
}

bool LatestFrame::take(cv::Mat* frame, bool* should_update_ui) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_full) {
        return false;
    }
    *frame = std::move(_frame);
    _frame = cv::Mat();
    *should_update_ui = _update;
    _update = false;
    _full = false;
    return true;
}

}  // namespace nightcomb
