#pragma once
// The disk writer: a plain thread that drains the write queue into TIFF files or appends to a
// SER file, so the capture loop never waits for the disk. CameraThread::run creates, starts,
// stops and joins it; the SER file it is appending to belongs to this thread alone.

#include "capture/WriteQueue.h"

#include <QString>
#include <atomic>
#include <memory>
#include <opencv2/core.hpp>
#include <thread>

namespace nightcomb {

class SerWriter;

class DiskWriterThread {
  public:
    explicit DiskWriterThread(WriteQueue& queue);
    // Stops and joins the thread if the owner has not done so.
    ~DiskWriterThread();
    DiskWriterThread(const DiskWriterThread&) = delete;
    DiskWriterThread& operator=(const DiskWriterThread&) = delete;

    void start();
    // The writer ends once the queue is empty, at the latest 0.1 s after it ran empty.
    void stop();
    void join();

    // The thread body: writes items in queue order while running or while items remain.
    void run();

  private:
    void _write(const WriteQueue::Item& item);
    void _append_ser(const WriteQueue::Item& item);
    void _finish_ser();
    void _report(const QString& error);

    WriteQueue& queue;
    std::atomic<bool> running{true};
    std::thread _thread;
    // Writer thread only: the SER file being appended to, and whether its first failure has
    // been reported (one console line per file, not one per lost frame).
    std::unique_ptr<SerWriter> _ser;
    QString _ser_path;
    bool _ser_reported = false;
};

// Writes one recorded frame as an uncompressed TIFF: OpenCV's default LZW compression cannot
// keep up with a 30 fps camera at 1920x1080 on a small machine. Throws what imwrite throws.
bool write_recorded_frame(const QString& path, const cv::Mat& frame);

}  // namespace nightcomb
