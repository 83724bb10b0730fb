#pragma once
// The hand-over of frames from a camera library's own thread to the capture thread. put() never
// waits: when the capture thread falls behind, the oldest frame waiting is dropped and counted,
// so the library's thread (and the server behind it) never backs up and the frame taken next is
// never more than `capacity` frames old. close() wakes a waiting take() with a reason, as when
// the camera is lost.

#include "capture/SensorFormat.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace nightcomb {

class BoundedFrameQueue {
  public:
    enum class Take { Frame, Timeout, Closed };

    explicit BoundedFrameQueue(std::size_t capacity = 4);

    // Any thread. Drops the oldest frame waiting when full; after close() the frame is dropped
    // uncounted (nobody will read it).
    void put(CameraFrame frame, double exposure_ms = 0.0);
    // The capture thread: the oldest frame waiting, or Timeout after `timeout`, or Closed once
    // close() was called and every frame before it was taken.
    // `exposure_ms`, when given, receives what put() was told the frame was exposed for.
    Take take(CameraFrame& frame, std::chrono::milliseconds timeout, double* exposure_ms = nullptr);
    void close(const QString& reason);
    // Opens the queue again, empty, for a reconnected camera; the drop count stays.
    void reopen();

    QString close_reason() const;
    bool closed() const;
    long long dropped() const;
    std::size_t waiting() const;
    std::size_t capacity() const { return _capacity; }

  private:
    const std::size_t _capacity;
    mutable std::mutex _lock;
    std::condition_variable _ready;
    struct Waiting {
        CameraFrame frame;
        double exposure_ms;
    };
    std::deque<Waiting> _frames;
    long long _dropped = 0;
    bool _closed = false;
    QString _reason;
};

}  // namespace nightcomb
