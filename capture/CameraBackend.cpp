#include "capture/CameraBackend.h"

#include "app/WindowSettings.h"
#include "capture/TestCamera.h"
#include "capture/VideoCaptureCamera.h"
#include "capture/VideoDevices.h"

namespace nightcomb {

std::vector<CameraControl> exposure_and_gain_controls(double exposure, double gain) {
    CameraControl exposure_control;
    exposure_control.name = EXPOSURE_CONTROL;
    exposure_control.minimum = EXPOSURE_RANGE.min;
    exposure_control.maximum = EXPOSURE_RANGE.max;
    exposure_control.default_value = -1.0;
    exposure_control.value = exposure;
    CameraControl gain_control;
    gain_control.name = GAIN_CONTROL;
    gain_control.minimum = GAIN_RANGE.min;
    gain_control.maximum = GAIN_RANGE.max;
    gain_control.value = gain;
    return {exposure_control, gain_control};
}

std::unique_ptr<CameraBackend> make_camera_backend(const CameraEntry& entry) {
    if (entry.backend == TEST_BACKEND) {
        return std::make_unique<TestCamera>(test_camera_options_from_env());
    }
    if ((entry.backend == V4L2_BACKEND || entry.backend == OPENCV_BACKEND) && entry.index >= 0) {
        return std::make_unique<VideoCaptureCamera>(entry.index);
    }
    // INDI: the camera of entry.name on the server entry.detail, made here.
    return nullptr;
}

std::unique_ptr<CameraBackend> make_camera_backend(int index) {
    return make_camera_backend(camera_entry_for_index(index));
}

}  // namespace nightcomb
