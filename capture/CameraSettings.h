#pragma once
// The camera settings the window chooses and how they are written to a camera: through the
// back end's interface, so a scripted camera can record what is written.

#include "capture/CameraBackend.h"

namespace nightcomb {

struct CameraSettings {
    int target_width = 1280;
    int target_height = 720;
    double exposure = -1.0;  // negative: automatic exposure
    int gain = -1;           // negative: the device's own gain stays untouched
};

// Writes the size (as the mode started), the exposure and the gain to an open camera, all of
// them each time. What each write ends with is ignored, as a refused setting simply has no
// effect; an exception ends the writing at that step and is left to the caller.
void write_camera_settings(CameraBackend& camera, const CameraSettings& settings);

}  // namespace nightcomb
