#pragma once
// Calibrating one frame with the job's masters: a plain function, safe on several lanes at once.

#include "stacking/calibration/MasterFrames.h"

#include <opencv2/core.hpp>
#include <string>

namespace nightcomb {

// The frame (8- or 16-bit, at the depth the masters were made for, with as many channels as
// they have: BGR, or a mosaic for mosaic_masters) less the dark, clipped at 0, divided by the
// flat, clipped at the type's white: in its own type, never wrapped. The frame itself when there
// is no master; empty when it is not of the masters' size or channels.
cv::Mat calibrate_frame(const cv::Mat& frame, const CalibrationMasters& masters);

// The masters as one-channel mosaics of a Bayer pattern ("RGGB", "GRBG", "GBRG", "BGGR"), to
// calibrate a raw frame before it is demosaiced: each site takes the master's channel of its own
// colour (a grey master's one value, a colour master's red at a red site), and the flat is
// brought to a mean of 1 over each colour's sites, so a flat's light does not tint the frames.
// Empty masters for any other pattern.
CalibrationMasters mosaic_masters(const CalibrationMasters& masters, const std::string& pattern);

}  // namespace nightcomb
