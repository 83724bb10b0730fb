#include "capture/CameraSettings.h"

namespace nightcomb {

void write_camera_settings(CameraBackend& camera, const CameraSettings& settings) {
    camera.start(CameraMode{cv::Size(settings.target_width, settings.target_height), {}});
    camera.set_control(EXPOSURE_CONTROL, settings.exposure);
    if (settings.gain >= 0) {
        camera.set_control(GAIN_CONTROL, settings.gain);
    }
}

}  // namespace nightcomb
