#pragma once
// The disk writer: a plain thread that drains the write queue into TIFF files or appends to a
// SER file, so the capture loop never waits for the disk. CameraThread::run creates, starts,
// stops and joins it; the SER file it is appending to belongs to this thread alone.

#include "capture/WriteQueue.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <thread>

namespace nightcomb {

class SerWriter;

// Writes one TIFF frame file; on failure returns false with the system's description in *error
// and leaves no file behind.
using FrameWriter = std::function<bool(const QString& path, const cv::Mat& frame, QString* error)>;

class DiskWriterThread {
  public:
    // The first failed write of a recording is reported to the queue (WriteQueue::Failure) and
    // the rest of that recording's frames are dropped, so the folder only ever holds whole
    // frames up to the failure.
    explicit DiskWriterThread(WriteQueue& queue, FrameWriter frame_writer = {});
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
    // Reports the failure once and stops writing into the folder of `path`.
    void _fail(const QString& path, const QString& error, int frames_kept);

    WriteQueue& queue;
    FrameWriter _frame_writer;
    std::atomic<bool> running{true};
    std::thread _thread;
    // Writer thread only: the SER file being appended to.
    std::unique_ptr<SerWriter> _ser;
    QString _ser_path;
    // Writer thread only: the recording folder whose writing failed; its items are dropped.
    QString _failed_folder;
};

// Writes one recorded frame as an uncompressed TIFF: OpenCV's default LZW compression cannot
// keep up with a 30 fps camera at 1920x1080 on a small machine. The file is encoded in memory
// and written with one system call loop, so a full disk or a file size limit is reported with
// the system's own description in *error; a partly written file is removed.
bool write_recorded_frame(const QString& path, const cv::Mat& frame, QString* error = nullptr);

}  // namespace nightcomb
