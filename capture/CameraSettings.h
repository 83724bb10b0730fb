#pragma once
// The camera settings the window chooses and how they are written to a camera: through the
// back end's interface, so a scripted camera can record what is written.

#include "capture/CameraBackend.h"

#include <optional>

namespace nightcomb {

struct CameraSettings {
    int target_width = 1280;
    int target_height = 720;
    double exposure = -1.0;  // negative: automatic exposure
    int gain = -1;           // negative: the device's own gain stays untouched
    // The samples asked for with the size: a raw mode of a camera that has them.
    SensorFormat format;

    bool same_mode(const CameraSettings& other) const {
        return target_width == other.target_width && target_height == other.target_height &&
               format.layout == other.format.layout &&
               format.significant_bits == other.format.significant_bits;
    }
    bool operator==(const CameraSettings& other) const {
        return same_mode(other) && exposure == other.exposure && gain == other.gain;
    }
};

// Writes the settings to an open camera. `written` is what this camera was last given: only
// what differs from it is sent, the mode (size and format) only when it changed, so a
// new exposure or gain never restarts the stream. Without it (a camera just opened) the size
// as the mode starts, the exposure and the gain are all written. What each write ends with is
// ignored, as a refused setting simply has no effect; an exception ends the writing at that
// step and is left to the caller.
void write_camera_settings(CameraBackend& camera, const CameraSettings& settings,
                           const std::optional<CameraSettings>& written = std::nullopt);

}  // namespace nightcomb
