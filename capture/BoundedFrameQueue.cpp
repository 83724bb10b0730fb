/*
 * A mutex-guarded deque in which put() appends at the back and take() removes from the front, so
 * frames come out in arrival order. The frames, the drop count, the closed flag and its reason
 * share that one lock, and a condition variable wakes the taker on a new frame or on close.
 * Closing refuses new frames but leaves the waiting ones to be taken, until reopen() discards
 * them.
 */
#include "capture/BoundedFrameQueue.h"

#include <algorithm>
#include <utility>

namespace nightcomb {

// A capacity of 0 becomes 1; otherwise put() would call pop_front() on an empty deque.
BoundedFrameQueue::BoundedFrameQueue(std::size_t capacity)
    : _capacity(std::max<std::size_t>(1, capacity)) {}

void BoundedFrameQueue::put(CameraFrame frame, double exposure_ms) {
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (_closed) {
            return;
        }
        // With capacity 4 and frames 1 to 4 waiting, frame 5 pushes out frame 1 and 2 to 5 remain.
        if (_frames.size() >= _capacity) {
            _frames.pop_front();
            ++_dropped;
        }
        _frames.push_back(Waiting{std::move(frame), exposure_ms});
    }
    _ready.notify_one();
}

BoundedFrameQueue::Take BoundedFrameQueue::take(CameraFrame& frame,
                                                std::chrono::milliseconds timeout,
                                                double* exposure_ms) {
    std::unique_lock<std::mutex> guard(_lock);
    // The predicate covers spurious wake-ups and a frame or close that came before the wait began.
    _ready.wait_for(guard, timeout, [this] { return !_frames.empty() || _closed; });
    if (!_frames.empty()) {
        frame = std::move(_frames.front().frame);
        if (exposure_ms) {
            *exposure_ms = _frames.front().exposure_ms;
        }
        _frames.pop_front();
        return Take::Frame;
    }
    return _closed ? Take::Closed : Take::Timeout;
}

void BoundedFrameQueue::close(const QString& reason) {
    {
        std::lock_guard<std::mutex> guard(_lock);
        // The first reason stands; a later close() cannot overwrite it before reopen().
        if (!_closed) {
            _closed = true;
            _reason = reason;
        }
    }
    _ready.notify_all();
}

void BoundedFrameQueue::reopen() {
    std::lock_guard<std::mutex> guard(_lock);
    _frames.clear();
    _closed = false;
    _reason.clear();
}

QString BoundedFrameQueue::close_reason() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _reason;
}

bool BoundedFrameQueue::closed() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _closed;
}

std::size_t BoundedFrameQueue::waiting() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _frames.size();
}

long long BoundedFrameQueue::dropped() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _dropped;
}

}  // namespace nightcomb
