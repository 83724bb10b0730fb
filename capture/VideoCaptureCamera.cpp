#include "capture/VideoCaptureCamera.h"

#include <thread>

namespace nightcomb {

VideoCaptureCamera::VideoCaptureCamera(int index)
    : _index(index),
      _is_linux(running_on_linux()),
      _name(running_on_linux() ? QStringLiteral("/dev/video%1").arg(index)
                               : QStringLiteral("Camera %1").arg(index)) {}

VideoCaptureCamera::VideoCaptureCamera(std::unique_ptr<cv::VideoCapture> capture, bool is_linux,
                                       QString name)
    : _is_linux(is_linux), _name(std::move(name)), _capture(std::move(capture)) {}

VideoCaptureCamera::~VideoCaptureCamera() = default;

bool VideoCaptureCamera::open() {
    if (!_capture && _index >= 0) {
        _capture = _is_linux ? std::make_unique<cv::VideoCapture>(_index, cv::CAP_V4L2)
                             : std::make_unique<cv::VideoCapture>(_index);
    }
    return is_open();
}

bool VideoCaptureCamera::is_open() const {
    return _capture && _capture->isOpened();
}

std::vector<CameraControl> VideoCaptureCamera::controls() {
    if (!is_open()) {
        return {};
    }
    return exposure_and_gain_controls(_capture->get(cv::CAP_PROP_EXPOSURE),
                                      _capture->get(cv::CAP_PROP_GAIN));
}

ControlResult VideoCaptureCamera::set_control(const QString& name, double value) {
    ControlResult result;
    if (!is_open()) {
        result.reason = QStringLiteral("camera not open");
        return result;
    }
    int property = -1;
    if (name == EXPOSURE_CONTROL) {
        if (value >= 0.0) {
            // 1 is Video4Linux's manual mode; the device needs a moment before it takes a value.
            _capture->set(cv::CAP_PROP_AUTO_EXPOSURE, _is_linux ? 1 : 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            property = cv::CAP_PROP_EXPOSURE;
        } else {
            // 3 is Video4Linux's aperture-priority automatic mode.
            result.taken = _capture->set(cv::CAP_PROP_AUTO_EXPOSURE, _is_linux ? 3 : 1);
            result.value = value;
        }
    } else if (name == GAIN_CONTROL) {
        property = cv::CAP_PROP_GAIN;
    } else {
        result.reason = QStringLiteral("no control named %1").arg(name);
        return result;
    }
    if (property >= 0) {
        result.taken = _capture->set(property, value);
        // set() says true for a value the driver clamps: what it holds is read back.
        result.value = result.taken ? _capture->get(property) : value;
    }
    if (!result.taken) {
        result.reason = QStringLiteral("OpenCV did not take %1 = %2").arg(name).arg(value);
    }
    return result;
}

bool VideoCaptureCamera::start(const CameraMode& mode) {
    if (!is_open()) {
        return false;
    }
    if (_is_linux) {
        _capture->set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    }
    _capture->set(cv::CAP_PROP_FRAME_WIDTH, mode.size.width);
    _capture->set(cv::CAP_PROP_FRAME_HEIGHT, mode.size.height);
    return true;
}

bool VideoCaptureCamera::read(CameraFrame& frame, std::chrono::milliseconds) {
    frame.format = SensorFormat{};
    return _capture && _capture->read(frame.image);
}

void VideoCaptureCamera::stop() {
    if (_capture) {
        _capture->release();
    }
}

}  // namespace nightcomb
