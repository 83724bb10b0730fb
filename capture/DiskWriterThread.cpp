#include "capture/DiskWriterThread.h"

#include "app/Console.h"
#include "capture/RawPixels.h"
#include "capture/SerWriter.h"
#include "capture/WriteAll.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <exception>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace nightcomb {

namespace {

void set_error(QString* error, const QString& text) {
    if (error != nullptr) {
        *error = text;
    }
}

QString folder_of(const QString& path) {
    return QFileInfo(path).path();
}

}  // namespace

bool write_recorded_frame(const QString& path, const cv::Mat& frame, QString* error) {
    static const std::vector<int> params{cv::IMWRITE_TIFF_COMPRESSION, 1};
    std::vector<uchar> bytes;
    try {
        if (!cv::imencode(".tiff", frame, bytes, params)) {
            set_error(error, QStringLiteral("TIFF encoding failed"));
            return false;
        }
    } catch (const std::exception& e) {
        set_error(error, QString::fromLocal8Bit(e.what()).trimmed());
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        set_error(error, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    int code = write_all(fd, bytes.data(), bytes.size()) ? 0 : errno;
    if (::close(fd) != 0 && code == 0) {
        code = errno;
    }
    if (code != 0) {
        // Half a frame would be read as a damaged or shorter picture; only whole frames stay.
        ::unlink(name.constData());
        set_error(error, QString::fromLocal8Bit(std::strerror(code)));
        return false;
    }
    return true;
}

DiskWriterThread::DiskWriterThread(WriteQueue& queue, FrameWriter frame_writer)
    : queue(queue), _frame_writer(std::move(frame_writer)) {
    if (!_frame_writer) {
        _frame_writer = write_recorded_frame;
    }
}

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

void DiskWriterThread::_fail(const QString& path, const QString& error, int frames_kept) {
    _failed_folder = folder_of(path);
    // The SER writer's own texts already begin with the path.
    const QString prefix = path + QStringLiteral(": ");
    const QString reason = error.startsWith(prefix) ? error.mid(prefix.size()) : error;
    _report(prefix + reason);
    queue.report_failure({path, reason, frames_kept});
}

void DiskWriterThread::_write(const WriteQueue::Item& item) {
    if (!_failed_folder.isEmpty() && folder_of(item.path) == _failed_folder) {
        // The recording ends at its first failed write: later frames would leave gaps.
        return;
    }
    switch (item.kind) {
        case WriteQueue::Kind::TiffFile: {
            QString error;
            bool ok = false;
            try {
                // A webcam's frame goes as it is; a raw one as its 16-bit TIFF form.
                ok = _frame_writer(item.path, tiff_frame_of({item.frame, item.format}), &error);
            } catch (const std::exception& e) {
                error = QString::fromLocal8Bit(e.what()).trimmed();
            }
            if (!ok) {
                QFile::remove(item.path);
                _fail(item.path, error, -1);
            }
            break;
        }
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
        _ser = std::make_unique<SerWriter>();
        SerHeader header;
        const SerFrameFormat format = ser_frame_format(item.format, item.frame);
        header.color_id = format.color_id;
        header.pixel_depth = format.pixel_depth;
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
            _fail(item.path, error, 0);
            return;
        }
    }
    if (!_ser) {
        return;  // the file could not be created; already reported
    }
    QString error;
    if (!_ser->append(item.frame, item.utc_ticks, &error)) {
        // The writer has cut the file back to its whole frames; it gets its trailer now and
        // nothing more is appended.
        const int kept = _ser->frame_count();
        _fail(item.path, error, kept);
        _finish_ser();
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
