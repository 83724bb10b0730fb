#pragma once
// The camera settings the window chooses and how they are written to a device. Device-free
// apart from the VideoCapture interface, so a fake capture can record what is written.

#include <opencv2/videoio.hpp>

namespace nightcomb {

struct CameraSettings {
    int target_width = 1280;
    int target_height = 720;
    double exposure = -1.0;  // negative: automatic exposure
    int gain = -1;           // negative: the device's own gain stays untouched
};

// Writes format (Linux only), size, exposure mode and value, and gain to an open device. Each
// write's own result is ignored, as a refused property simply has no effect; an exception ends
// the application at that step and is left to the caller.
void write_camera_settings(cv::VideoCapture& cap, const CameraSettings& settings, bool is_linux);

}  // namespace nightcomb
