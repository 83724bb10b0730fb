/*
 * Sends mode, exposure and gain to a camera in that order, skipping what equals the last written
 * settings.
 */
#include "capture/CameraSettings.h"

namespace nightcomb {

void write_camera_settings(CameraBackend& camera, const CameraSettings& settings,
                           const std::optional<CameraSettings>& written) {
    const bool first = !written.has_value();
    if (first || !written->same_mode(settings)) {
        camera.start(
            CameraMode{cv::Size(settings.target_width, settings.target_height), settings.format});
    }
    if (first || written->exposure != settings.exposure) {
        camera.set_control(EXPOSURE_CONTROL, settings.exposure);
    }
    // Going from gain 20 to -1 sends nothing, so the earlier 20 is not undone here.
    if (settings.gain >= 0 && (first || written->gain != settings.gain)) {
        camera.set_control(GAIN_CONTROL, settings.gain);
    }
}

}  // namespace nightcomb
