#pragma once
// The colour histogram of a frame drawn as a small RGB picture, kept apart from the widget so
// the drawing can be checked pixel by pixel without a window.

#include <opencv2/core.hpp>

namespace nightcomb {

// Size of the histogram picture: one column per 8-bit value.
constexpr int HISTOGRAM_ROWS = 50;
constexpr int HISTOGRAM_COLS = 256;
// Tallest bar; the rows above it stay black so bars never touch the top edge, except for the
// clipping marks.
constexpr int HISTOGRAM_MAX_BAR = 45;
// A channel with more than this share of its pixels at 255 is marked as clipped: a block in the
// channel's colour in the top rows at the right end (blue, green, red from left to right).
constexpr double HISTOGRAM_CLIPPED_SHARE = 0.001;
constexpr int HISTOGRAM_MARK_ROWS = 4;
constexpr int HISTOGRAM_MARK_COLS = 8;

enum class HistogramScale {
    Linear,
    // Bars by the logarithm of 1 + count: a planet on black shows its disc's values beside the
    // one tall bar of the sky.
    Logarithmic,
};

// A black 50 x 256 picture of 8-bit values in red-green-blue order.
cv::Mat blank_histogram_image();

// The histogram picture of a blue-green-red frame: per channel (blue, then green, then red, each
// drawn over the previous one) the counts (or their logarithms) rescaled to 0..45 and drawn as
// bars standing on the bottom row, and the clipping marks. An empty frame gives an empty matrix.
cv::Mat histogram_image(const cv::Mat& bgr_frame, HistogramScale scale = HistogramScale::Linear);

}  // namespace nightcomb
