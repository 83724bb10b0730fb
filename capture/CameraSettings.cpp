#include "capture/CameraSettings.h"

#include <chrono>
#include <thread>

namespace nightcomb {

void write_camera_settings(cv::VideoCapture& cap, const CameraSettings& settings, bool is_linux) {
    if (is_linux) {
        cap.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    }
    cap.set(cv::CAP_PROP_FRAME_WIDTH, settings.target_width);
    cap.set(cv::CAP_PROP_FRAME_HEIGHT, settings.target_height);
    if (settings.exposure >= 0.0) {
        // 1 is Video4Linux's manual mode; the device needs a moment before it takes a value.
        cap.set(cv::CAP_PROP_AUTO_EXPOSURE, is_linux ? 1 : 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cap.set(cv::CAP_PROP_EXPOSURE, settings.exposure);
    } else {
        // 3 is Video4Linux's aperture-priority automatic mode.
        cap.set(cv::CAP_PROP_AUTO_EXPOSURE, is_linux ? 3 : 1);
    }
    if (settings.gain >= 0) {
        cap.set(cv::CAP_PROP_GAIN, settings.gain);
    }
}

}  // namespace nightcomb
