#pragma once
// A CameraThread whose cameras come from a test factory, with the protected per-frame work
// and the write queue reachable from the tests. The factory's scripted VideoCaptures are
// driven through VideoCaptureCamera, the back end the program uses for them.

#include "capture/CameraThread.h"
#include "capture/VideoCaptureCamera.h"
#include "tests/support/TestSupport.h"

#include <QTest>
#include <functional>
#include <mutex>
#include <vector>

namespace nightcomb::test {

class CaptureTestThread : public CameraThread {
  public:
    using Factory = std::function<std::unique_ptr<cv::VideoCapture>(int)>;
    // The device node a camera's controls go through, as a Linux webcam's do.
    using NodeFactory = std::function<std::unique_ptr<V4l2Device>(int)>;

    explicit CaptureTestThread(Factory factory, int index = 0, NodeFactory nodes = nullptr)
        : CameraThread(index), _factory(std::move(factory)), _nodes(std::move(nodes)) {}
    // Stop here, while the overriding _open_camera still exists.
    ~CaptureTestThread() override { stop_thread(); }

    std::unique_ptr<CameraBackend> _open_camera(int index) override {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _opened.push_back(index);
        }
        if (!_factory) {
            return CameraThread::_open_camera(index);
        }
        auto capture = _factory(index);
        if (_nodes) {
            return std::make_unique<VideoCaptureCamera>(
                std::move(capture), true, QStringLiteral("VideoCapture"), _nodes(index));
        }
        return std::make_unique<VideoCaptureCamera>(std::move(capture));
    }

    // A camera chosen by name: the factory's camera for index -1.
    std::unique_ptr<CameraBackend> _open_entry(const CameraEntry& entry) override {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _opened_entries.push_back(entry);
        }
        if (!_factory) {
            return CameraThread::_open_entry(entry);
        }
        return std::make_unique<VideoCaptureCamera>(_factory(-1));
    }

    std::vector<CameraEntry> opened_entries() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _opened_entries;
    }

    std::vector<int> opened() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _opened;
    }

    using CameraThread::_handle_frame;
    using CameraThread::write_queue;

    // Stands in for the disk writer when the thread is not running: drops queued items.
    std::size_t discard_queued() {
        std::size_t n = 0;
        while (auto item = write_queue.take(std::chrono::milliseconds(0))) {
            write_queue.task_done(*item);
            ++n;
        }
        return n;
    }

  private:
    Factory _factory;
    NodeFactory _nodes;
    std::mutex _mutex;
    std::vector<int> _opened;
    std::vector<CameraEntry> _opened_entries;
};

}  // namespace nightcomb::test
