#pragma once
// The colour histogram of a frame drawn as a small RGB picture, kept apart from the widget so
// the drawing can be checked pixel by pixel without a window.

#include <opencv2/core.hpp>

namespace nightcomb {

// Size of the histogram picture: one column per 8-bit value.
constexpr int HISTOGRAM_ROWS = 50;
constexpr int HISTOGRAM_COLS = 256;
// Tallest bar; the rows above it stay black so bars never touch the top edge.
constexpr int HISTOGRAM_MAX_BAR = 45;

// A black 50 x 256 picture of 8-bit values in red-green-blue order.
cv::Mat blank_histogram_image();

// The histogram picture of a blue-green-red frame: per channel (blue, then green, then red, each
// drawn over the previous one) the counts rescaled to 0..45 and drawn as bars standing on the
// bottom row. An empty frame gives an empty matrix.
cv::Mat histogram_image(const cv::Mat& bgr_frame);

}  // namespace nightcomb
