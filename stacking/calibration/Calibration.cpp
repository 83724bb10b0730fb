#include "stacking/calibration/Calibration.h"

#include <opencv2/core.hpp>

namespace nightcomb {

cv::Mat calibrate_frame(const cv::Mat& frame, const CalibrationMasters& masters) {
    if (masters.empty() || frame.empty()) {
        return frame;
    }
    if (frame.size() != masters.size() || frame.channels() != 3) {
        return {};
    }
    cv::Mat f;
    frame.convertTo(f, CV_32FC3);
    if (!masters.dark.empty()) {
        f -= masters.dark;
        // A pixel darker than the dark is noise around black, not less than black.
        f = cv::max(f, 0.0);
    }
    if (!masters.flat.empty()) {
        cv::divide(f, masters.flat, f);
    }
    cv::Mat out;
    // convertTo rounds and saturates at the type's white: a bright pixel over a dim corner of
    // the flat is clipped, never wrapped.
    f.convertTo(out, frame.type());
    return out;
}

}  // namespace nightcomb
