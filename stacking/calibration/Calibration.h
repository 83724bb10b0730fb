#pragma once
// Calibrating one frame with the job's masters: a plain function, safe on several lanes at once.

#include "stacking/calibration/MasterFrames.h"

#include <opencv2/core.hpp>

namespace nightcomb {

// The frame (8- or 16-bit BGR, at the depth the masters were made for) less the dark, clipped at
// 0, divided by the flat, clipped at the type's white: in its own type, never wrapped. The frame
// itself when there is no master; empty when it is not of the masters' size.
cv::Mat calibrate_frame(const cv::Mat& frame, const CalibrationMasters& masters);

}  // namespace nightcomb
