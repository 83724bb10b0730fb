/*
 * Hands items from a producer to a writer through a queue under one mutex, with counts that cover
 * more than the queue holds. put copies the frame and raises the counts, take removes the item but
 * leaves them, and task_done lowers them once the work is over, which is what join waits for. Each
 * item taken therefore needs its own task_done, or join stays blocked.
 */
#include "capture/WriteQueue.h"

namespace nightcomb {

namespace {
std::size_t frame_bytes(const cv::Mat& frame) {
    return frame.total() * frame.elemSize();
}
}  // namespace

void WriteQueue::put(const QString& path, const cv::Mat& frame) {
    Item item;
    item.path = path;
    // Assigning a cv::Mat shares its pixels; the overload called below makes the copy.
    item.frame = frame;
    put(std::move(item));
}

void WriteQueue::put(Item item) {
    // Copy outside the lock so the writer is never held up by the capture thread's memcpy.
    item.frame = item.frame.clone();
    const std::size_t bytes = frame_bytes(item.frame);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!item.frame.empty()) {
            ++_unfinished_frames;
        }
        _items.push_back(std::move(item));
        ++_unfinished;
        _bytes += bytes;
    }
    _item_available.notify_one();
}

std::optional<WriteQueue::Item> WriteQueue::take(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    // The condition is checked under the lock before and after waiting, so an item already queued
    // returns at once and a spurious wake-up does not.
    if (!_item_available.wait_for(lock, timeout, [this] { return !_items.empty(); })) {
        return std::nullopt;
    }
    Item item = std::move(_items.front());
    _items.pop_front();
    return item;
}

void WriteQueue::task_done(const Item& item) {
    // The item must still hold its frame here, since its size is what comes off the byte count:
    // 921600 for a 640x480 8-bit BGR picture.
    const std::size_t bytes = frame_bytes(item.frame);
    bool drained = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_unfinished > 0) {
            --_unfinished;
        }
        if (!item.frame.empty() && _unfinished_frames > 0) {
            --_unfinished_frames;
        }
        if (!item.frame.empty()) {
            _last_frame_done = std::chrono::steady_clock::now();
        }
        // Stops at 0, because the unsigned subtraction would wrap to a huge count.
        _bytes = bytes <= _bytes ? _bytes - bytes : 0;
        drained = _unfinished == 0;
    }
    if (drained) {
        _all_done.notify_all();
    }
}

void WriteQueue::join() {
    std::unique_lock<std::mutex> lock(_mutex);
    _all_done.wait(lock, [this] { return _unfinished == 0; });
}

bool WriteQueue::empty() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _items.empty();
}

std::size_t WriteQueue::unfinished() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _unfinished;
}

std::size_t WriteQueue::unfinished_frames() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _unfinished_frames;
}

std::size_t WriteQueue::queued_bytes() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _bytes;
}

std::chrono::steady_clock::time_point WriteQueue::last_frame_done() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _last_frame_done;
}

void WriteQueue::report_failure(Failure failure) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A later failure replaces an earlier one, and reading it does not clear it.
    _failure = std::move(failure);
}

std::optional<WriteQueue::Failure> WriteQueue::failure() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _failure;
}

}  // namespace nightcomb
