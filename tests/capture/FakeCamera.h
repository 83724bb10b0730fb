#pragma once
// A scripted stand-in for a camera: delivers flat frames of a given value, fails reads on
// request, records every property write and notices reads on a released handle. Its state is
// shared with the test and guarded by a mutex, since the capture thread drives the camera.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <thread>
#include <utility>
#include <vector>

namespace nightcomb::test {

struct FakeCameraState {
    std::mutex mutex;
    bool open = true;
    unsigned char value = 100;
    cv::Size size{32, 24};
    // Results of the first reads in order; once used up, every read succeeds, or fails when
    // fail_after_script is set.
    std::vector<bool> script;
    std::size_t script_pos = 0;
    bool fail_after_script = false;
    bool throw_on_set = false;
    // This many reads throw before the camera behaves again.
    int throwing_reads = 0;
    // Each successful read delivers the next value, so a shared buffer would show.
    bool increment_value = false;
    std::vector<std::pair<int, double>> writes;
    int reads = 0;
    int reads_after_release = 0;
    int open_checks = 0;
    bool released = false;
    // Slows each read a little so an unpaced fake does not flood the event queue.
    std::chrono::microseconds read_delay{200};

    std::vector<std::pair<int, double>> writes_copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }
};

class FakeCamera : public cv::VideoCapture {
  public:
    explicit FakeCamera(std::shared_ptr<FakeCameraState> state) : _state(std::move(state)) {}

    bool isOpened() const override {
        std::lock_guard<std::mutex> lock(_state->mutex);
        ++_state->open_checks;
        return _state->open && !_state->released;
    }
    void release() override {
        std::lock_guard<std::mutex> lock(_state->mutex);
        _state->released = true;
    }
    bool set(int prop, double value) override {
        std::lock_guard<std::mutex> lock(_state->mutex);
        if (_state->throw_on_set) {
            throw cv::Exception(cv::Error::StsError, "device refused", "set", __FILE__, __LINE__);
        }
        _state->writes.emplace_back(prop, value);
        return true;
    }
    double get(int) const override { return 0.0; }
    bool read(cv::OutputArray image) override {
        std::chrono::microseconds delay;
        bool ok = true;
        cv::Size size;
        unsigned char value;
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            ++_state->reads;
            if (_state->throwing_reads > 0) {
                --_state->throwing_reads;
                throw cv::Exception(cv::Error::StsError, "device lost", "read", __FILE__, __LINE__);
            }
            if (_state->released) {
                ++_state->reads_after_release;
                return false;
            }
            if (_state->script_pos < _state->script.size()) {
                ok = _state->script[_state->script_pos++];
            } else {
                ok = !_state->fail_after_script;
            }
            delay = _state->read_delay;
            size = _state->size;
            if (ok && _state->increment_value) {
                ++_state->value;
            }
            value = _state->value;
        }
        std::this_thread::sleep_for(delay);
        if (!ok) {
            image.release();
            return false;
        }
        cv::Mat(size, CV_8UC3, cv::Scalar::all(value)).copyTo(image);
        return true;
    }

  private:
    std::shared_ptr<FakeCameraState> _state;
};

}  // namespace nightcomb::test
