#include "capture/CameraBackend.h"

#include "capture/TestCamera.h"
#include "capture/VideoCaptureCamera.h"
#include "capture/VideoDevices.h"

namespace nightcomb {

std::unique_ptr<CameraBackend> make_camera_backend(int index) {
    if (index == TEST_CAMERA_INDEX) {
        return std::make_unique<TestCamera>(test_camera_options_from_env());
    }
    return std::make_unique<VideoCaptureCamera>(index);
}

}  // namespace nightcomb
