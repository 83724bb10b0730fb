#pragma once
// First-in-first-out queue of frames waiting for the disk writer. The capture thread puts, the
// disk writer takes and marks done, and stop_capture waits for the unfinished count to reach 0.

#include "capture/SensorFormat.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>

namespace nightcomb {

class WriteQueue {
  public:
    // What the disk writer does with an item: write the frame as its own TIFF file, append it
    // to the SER file at `path`, or finish that SER file (the recording has ended).
    enum class Kind { TiffFile, SerFrame, SerEnd };

    // A failed write: the file it was meant for, the system's description, and for a SER file
    // the whole frames it still holds.
    struct Failure {
        QString path;
        QString error;
        int frames_kept = -1;  // SER only; -1 for a TIFF frame
    };

    struct Item {
        QString path;
        cv::Mat frame;  // owned by the item: a copy made when it was put
        // What the frame's samples are: a webcam's BGR, or a camera's raw mono or Bayer samples
        // (written raw into a SER file, at 16 bits into a TIFF frame).
        SensorFormat format;
        Kind kind = Kind::TiffFile;
        std::int64_t utc_ticks = 0;  // SerFrame: the frame's UTC time in SER ticks
        QString camera_name;         // SerFrame: the Instrument of a SER file begun with it
    };

    // Never blocks on the consumer; the queue has no size limit. The frame is copied.
    void put(const QString& path, const cv::Mat& frame);
    // The same for an item of any kind; its frame is copied.
    void put(Item item);
    // Waits at most `timeout` for the next item.
    std::optional<Item> take(std::chrono::milliseconds timeout);
    // Marks one taken item as finished, whether or not its write succeeded.
    void task_done(const Item& item);
    // Returns once every item put so far has been marked done.
    void join();

    bool empty() const;
    std::size_t unfinished() const;
    // Frames put and not yet marked done: what a stopped recording still has in memory.
    std::size_t unfinished_frames() const;
    // Pixel bytes of the items put and not yet marked done: the backlog held in memory.
    std::size_t queued_bytes() const;

    // When the last item holding a frame was marked done (steady clock): with the queue drained,
    // the end of a recording's writing, for the writer's rate.
    std::chrono::steady_clock::time_point last_frame_done() const;

    // Keeps the latest failure reported. The writer reports at most one per recording folder
    // and takes items in order, so it belongs to the newest recording that had one.
    void report_failure(Failure failure);
    std::optional<Failure> failure() const;

  private:
    mutable std::mutex _mutex;
    std::optional<Failure> _failure;
    std::condition_variable _item_available;
    std::condition_variable _all_done;
    std::deque<Item> _items;
    std::size_t _unfinished = 0;
    std::size_t _unfinished_frames = 0;
    std::size_t _bytes = 0;
    std::chrono::steady_clock::time_point _last_frame_done{};
};

}  // namespace nightcomb
