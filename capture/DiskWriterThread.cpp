#include "capture/DiskWriterThread.h"

#include "app/Console.h"
#include "capture/WriteQueue.h"

#include <QFile>
#include <exception>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace nightcomb {

bool write_recorded_frame(const QString& path, const cv::Mat& frame) {
    static const std::vector<int> params{cv::IMWRITE_TIFF_COMPRESSION, 1};
    return cv::imwrite(QFile::encodeName(path).toStdString(), frame, params);
}

DiskWriterThread::DiskWriterThread(WriteQueue& queue) : queue(queue) {}

DiskWriterThread::~DiskWriterThread() {
    stop();
    join();
}

void DiskWriterThread::start() {
    _thread = std::thread(&DiskWriterThread::run, this);
}

void DiskWriterThread::stop() {
    running.store(false, std::memory_order_release);
}

void DiskWriterThread::join() {
    if (_thread.joinable()) {
        _thread.join();
    }
}

void DiskWriterThread::run() {
    // The queue is tested after the flag: everything put before stop() is visible through the
    // queue's own lock, so nothing queued before the stop is left behind.
    while (running.load(std::memory_order_acquire) || !queue.empty()) {
        auto item = queue.take(std::chrono::milliseconds(100));
        if (!item) {
            continue;
        }
        try {
            // A write that merely reports failure (disk full, folder gone) passes silently;
            // the path stays in the recording's list and the stacking job skips it.
            write_recorded_frame(item->path, item->frame);
        } catch (const std::exception& e) {
            console_line(QStringLiteral("Hiba a kép lemezre írásakor: %1")
                             .arg(QString::fromLocal8Bit(e.what()).trimmed()));
        }
        queue.task_done(*item);
    }
}

}  // namespace nightcomb
