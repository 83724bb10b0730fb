#include "capture/VideoCaptureCamera.h"

#include "capture/V4l2Controls.h"

#include <algorithm>
#include <cmath>
#include <thread>

#ifdef __linux__
#include "capture/V4l2DeviceFile.h"

#include <linux/videodev2.h>
#endif

namespace nightcomb {

VideoCaptureCamera::VideoCaptureCamera(int index)
    : _index(index),
      _is_linux(running_on_linux()),
      _name(running_on_linux() ? QStringLiteral("/dev/video%1").arg(index)
                               : QStringLiteral("Camera %1").arg(index)) {}

VideoCaptureCamera::VideoCaptureCamera(std::unique_ptr<cv::VideoCapture> capture, bool is_linux,
                                       QString name, std::unique_ptr<V4l2Device> controls_device)
    : _is_linux(is_linux),
      _name(std::move(name)),
      _capture(std::move(capture)),
      _controls_device(std::move(controls_device)) {}

VideoCaptureCamera::~VideoCaptureCamera() = default;

bool VideoCaptureCamera::open() {
    if (!_capture && _index >= 0) {
        _capture = _is_linux ? std::make_unique<cv::VideoCapture>(_index, cv::CAP_V4L2)
                             : std::make_unique<cv::VideoCapture>(_index);
    }
#ifdef __linux__
    if (_is_linux && !_controls_device && _index >= 0 && is_open()) {
        auto node = std::make_unique<V4l2DeviceFile>(QStringLiteral("/dev/video%1").arg(_index));
        // A node that does not open leaves the controls to OpenCV, as before.
        if (node->is_open()) {
            _controls_device = std::move(node);
        }
    }
    if (_controls_device && !_v4l2) {
        _v4l2 = std::make_unique<V4l2Controls>(std::move(_controls_device));
    }
#endif
    return is_open();
}

bool VideoCaptureCamera::is_open() const {
    return !_lost && _capture && _capture->isOpened();
}

QString VideoCaptureCamera::lost_reason() const {
    if (_lost) {
        return QStringLiteral("every read failed for %1 s")
            .arg(std::chrono::duration<double>(READS_FAILING_LOST_AFTER).count());
    }
    return CameraBackend::lost_reason();
}

std::vector<CameraControl> VideoCaptureCamera::controls() {
    if (!is_open()) {
        return {};
    }
#ifdef __linux__
    if (_v4l2) {
        return _v4l2->list();
    }
#endif
    return exposure_and_gain_controls(_capture->get(cv::CAP_PROP_EXPOSURE),
                                      _capture->get(cv::CAP_PROP_GAIN));
}

ControlResult VideoCaptureCamera::set_control(const QString& name, double value) {
    if (!is_open()) {
        ControlResult result;
        result.reason = QStringLiteral("camera not open");
        return result;
    }
    return _v4l2 ? _set_through_node(name, value) : _set_through_opencv(name, value);
}

ControlResult VideoCaptureCamera::_set_through_node(const QString& name, double value) {
#ifdef __linux__
    const auto raw = [](double v) {
        return static_cast<std::int32_t>(std::lround(std::clamp(v, -2147483648.0, 2147483647.0)));
    };
    // In the camera's own units, as OpenCV's property was: the shown value is turned back.
    const auto in_device_units = [](ControlResult result, std::uint32_t id) {
        result.value /= v4l2_scale_of(id).per_unit;
        return result;
    };
    if (name == EXPOSURE_CONTROL) {
        if (value < 0.0) {
            ControlResult result =
                _v4l2->set_raw(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY);
            result.value = value;
            return result;
        }
        // A camera without an automatic exposure takes the value as it is.
        if (const auto mode = _v4l2->get_raw(V4L2_CID_EXPOSURE_AUTO);
            mode && *mode != V4L2_EXPOSURE_MANUAL) {
            const ControlResult manual =
                _v4l2->set_raw(V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL);
            if (!manual.taken) {
                return manual;
            }
        }
        return in_device_units(_v4l2->set_raw(V4L2_CID_EXPOSURE_ABSOLUTE, raw(value)),
                               V4L2_CID_EXPOSURE_ABSOLUTE);
    }
    if (name == GAIN_CONTROL) {
        return _v4l2->set_raw(V4L2_CID_GAIN, raw(value));
    }
    return _v4l2->set(name, value);
#else
    return _set_through_opencv(name, value);
#endif
}

ControlResult VideoCaptureCamera::_set_through_opencv(const QString& name, double value) {
    ControlResult result;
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
    // OpenCV decodes to colour: a raw mode is not there to be had.
    if (!is_open() || mode.format.raw()) {
        return false;
    }
    if (_is_linux) {
        _capture->set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    }
    _capture->set(cv::CAP_PROP_FRAME_WIDTH, mode.size.width);
    _capture->set(cv::CAP_PROP_FRAME_HEIGHT, mode.size.height);
    if (_last_good) {
        _last_good = std::chrono::steady_clock::now();  // the stream starts again from here
    }
    return true;
}

bool VideoCaptureCamera::read(CameraFrame& frame, std::chrono::milliseconds) {
    if (_lost) {
        return false;
    }
    if (_read(frame)) {
        _last_good = std::chrono::steady_clock::now();
        _failed_reads = 0;
        return true;
    }
    // Counted from the last frame, so a read that itself waited long counts in; two failures at
    // least, so one long wait of OpenCV's alone never loses the camera. Before its first frame
    // a camera may take its time starting.
    ++_failed_reads;
    if (_last_good && _failed_reads >= 2 &&
        std::chrono::steady_clock::now() - *_last_good >= READS_FAILING_LOST_AFTER) {
        _lost = true;
    }
    return false;
}

bool VideoCaptureCamera::_read(CameraFrame& frame) {
    frame.format = SensorFormat{};
    if (_region.area() <= 0) {
        const bool ok = _capture && _capture->read(frame.image);
        _last_size = ok ? frame.image.size() : _last_size;
        return ok;
    }
    if (!_capture || !_capture->read(_whole) || _whole.empty()) {
        return false;
    }
    _last_size = _whole.size();
    const cv::Rect clipped = clip_region(_region, _last_size);
    if (clipped.area() <= 0) {
        _whole.copyTo(frame.image);  // a smaller picture than the region was cut for: whole
        return true;
    }
    _whole(clipped).copyTo(frame.image);
    return true;
}

RegionResult VideoCaptureCamera::set_region(const cv::Rect& region) {
    RegionResult result;
    const cv::Rect clipped = _last_size.area() > 0 ? clip_region(region, _last_size) : region;
    if (region.area() > 0 && clipped.area() <= 0) {
        result.reason = QStringLiteral("region outside the %1x%2 frame")
                            .arg(_last_size.width)
                            .arg(_last_size.height);
        return result;
    }
    _region = region.area() > 0 ? clipped : cv::Rect();
    result.taken = true;
    result.region = _region;
    return result;
}

void VideoCaptureCamera::stop() {
    if (_capture) {
        _capture->release();
    }
    // The node goes with the stream: controls() and set_control() refuse once not open.
    _v4l2.reset();
}

}  // namespace nightcomb
