#include "capture/DiskWriterThread.h"

#include "app/Console.h"
#include "capture/SerWriter.h"

#include <QDateTime>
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
    _finish_ser();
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
            _write(*item);
        } catch (const std::exception& e) {
            _report(QString::fromLocal8Bit(e.what()).trimmed());
        }
        queue.task_done(*item);
    }
    // A recording still open when the thread ends (the capture thread stopping mid-recording)
    // gets its trailer all the same.
    _finish_ser();
}

void DiskWriterThread::_report(const QString& error) {
    console_line(QStringLiteral("Hiba a kép lemezre írásakor: %1").arg(error));
}

void DiskWriterThread::_write(const WriteQueue::Item& item) {
    switch (item.kind) {
        case WriteQueue::Kind::TiffFile:
            // A write that merely reports failure (disk full, folder gone) passes silently;
            // the path stays in the recording's list and the stacking job skips it.
            write_recorded_frame(item.path, item.frame);
            break;
        case WriteQueue::Kind::SerFrame:
            _append_ser(item);
            break;
        case WriteQueue::Kind::SerEnd:
            if (item.path == _ser_path) {
                _finish_ser();
            }
            break;
    }
}

void DiskWriterThread::_append_ser(const WriteQueue::Item& item) {
    if (item.path != _ser_path) {
        // A new recording began without the old one being ended: the old file is finished
        // first, so it still gets its trailer.
        _finish_ser();
        _ser_path = item.path;
        _ser_reported = false;
        _ser = std::make_unique<SerWriter>();
        SerHeader header;
        header.color_id = item.frame.channels() == 1 ? SER_COLOR_MONO : SER_COLOR_BGR;
        header.width = item.frame.cols;
        header.height = item.frame.rows;
        header.instrument = item.camera_name.toStdString();
        header.date_time_utc = item.utc_ticks;
        // The local time of the start: UTC shifted by the zone offset in force at that moment.
        const qint64 unix_ms =
            static_cast<qint64>(unix_seconds_from_ser_ticks(item.utc_ticks) * 1000.0);
        const int offset = QDateTime::fromMSecsSinceEpoch(unix_ms).offsetFromUtc();
        header.date_time =
            item.utc_ticks + static_cast<std::int64_t>(offset) * SER_TICKS_PER_SECOND;
        QString error;
        if (!_ser->open(item.path, header, &error)) {
            _ser.reset();
            _ser_reported = true;
            _report(error);
            return;
        }
    }
    if (!_ser) {
        return;  // the file could not be created; already reported
    }
    QString error;
    if (!_ser->append(item.frame, item.utc_ticks, &error) && !_ser_reported) {
        _ser_reported = true;
        _report(error);
    }
}

void DiskWriterThread::_finish_ser() {
    if (_ser) {
        QString error;
        if (!_ser->finish(&error)) {
            _report(error);
        }
        _ser.reset();
    }
    _ser_path.clear();
}

}  // namespace nightcomb
