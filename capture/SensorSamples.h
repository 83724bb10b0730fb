#pragma once
// What a sensor of a given format would deliver for a colour picture: the grey of it (mono),
// or one colour a pixel in the 2x2 pattern of a Bayer mosaic, at 8 bits or in 16-bit samples
// reaching the format's significant bits. The simulated camera's raw modes are made with it.

#include "capture/SensorFormat.h"

#include <opencv2/core.hpp>

namespace nightcomb {

// `bgr` is 8-bit BGR. For a Bgr format it is returned as it is; otherwise CV_8UC1 when
// significant_bits is 8, else CV_16UC1 with 255 mapped to the largest significant value.
cv::Mat sensor_samples(const cv::Mat& bgr, const SensorFormat& format);

// The BGR channel (0 blue, 1 green, 2 red) a Bayer layout puts at (row, column).
int bayer_channel_at(SensorLayout layout, int row, int column);

}  // namespace nightcomb
