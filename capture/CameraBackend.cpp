/*
 * Turns a catalog entry or a bare device index into an unopened camera object, and supplies the
 * pieces that back ends without richer abilities share: a two-control list, region clipping and a
 * refusal of partial readout. The index form looks for an INDI camera first when that support is
 * built in, and otherwise builds an entry and hands it to the entry form.
 */
#include "capture/CameraBackend.h"

#include "app/WindowSettings.h"
#ifdef NIGHTCOMB_HAVE_INDI
#include "capture/IndiCatalog.h"
#endif
#include "capture/TestCamera.h"
#include "capture/VideoCaptureCamera.h"
#include "capture/VideoDevices.h"

namespace nightcomb {

std::vector<CameraControl> exposure_and_gain_controls(double exposure, double gain) {
    CameraControl exposure_control;
    exposure_control.name = EXPOSURE_CONTROL;
    exposure_control.minimum = EXPOSURE_RANGE.min;
    exposure_control.maximum = EXPOSURE_RANGE.max;
    // Below 0 means automatic exposure, so that is the default; gain keeps the struct's default of
    // 0.
    exposure_control.default_value = -1.0;
    exposure_control.value = exposure;
    CameraControl gain_control;
    gain_control.name = GAIN_CONTROL;
    gain_control.minimum = GAIN_RANGE.min;
    gain_control.maximum = GAIN_RANGE.max;
    gain_control.value = gain;
    return {exposure_control, gain_control};
}

// Asking for 100x100 at (600, 400) in a 640x480 frame gives 40x80 at the same corner. A result
// without area becomes the all-zero rectangle.
cv::Rect clip_region(const cv::Rect& asked, const cv::Size& full) {
    const cv::Rect clipped = asked & cv::Rect(cv::Point(0, 0), full);
    return clipped.area() > 0 ? clipped : cv::Rect();
}

// An empty region succeeds, so a caller can reset any camera to the whole frame without knowing
// whether it supports regions.
RegionResult CameraBackend::set_region(const cv::Rect& region) {
    RegionResult result;
    if (region.area() <= 0) {
        result.taken = true;  // the whole frame is what it always reads
        return result;
    }
    result.reason = QStringLiteral("this camera reads only whole frames");
    return result;
}

std::unique_ptr<CameraBackend> make_camera_backend(const CameraEntry& entry) {
    if (entry.backend == TEST_BACKEND) {
        return std::make_unique<TestCamera>(test_camera_options_from_env());
    }
#ifdef NIGHTCOMB_HAVE_INDI
    if (entry.backend == INDI_BACKEND) {
        return std::make_unique<IndiCamera>(parse_indi_server(entry.detail), entry.name);
    }
#endif
    // An entry with index -1 has no device number to open, so it falls through to nullptr, which
    // callers must check for.
    if ((entry.backend == V4L2_BACKEND || entry.backend == OPENCV_BACKEND) && entry.index >= 0) {
        return std::make_unique<VideoCaptureCamera>(entry.index);
    }
    return nullptr;
}

std::unique_ptr<CameraBackend> make_camera_backend(int index) {
#ifdef NIGHTCOMB_HAVE_INDI
    // The window's list gives INDI cameras indices of their own (IndiCatalog).
    if (const auto indi = IndiCatalog::find(index)) {
        return std::make_unique<IndiCamera>(parse_indi_server(indi->server), indi->device);
    }
#endif
    return make_camera_backend(camera_entry_for_index(index));
}

}  // namespace nightcomb
