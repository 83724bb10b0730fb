#pragma once
// Software colour adjustment of a frame (white-balance multipliers and a brightness offset) and
// the automatic white-balance gains. Plain functions on cv::Mat, free of Qt and of any thread.

#include <array>
#include <opencv2/core.hpp>

namespace nightcomb {

// One consistent set of colour settings; a frame is adjusted with exactly one of these.
struct ColourSettings {
    std::array<float, 3> wb_multipliers{1.0f, 1.0f, 1.0f};  // blue, green, red
    int brightness_offset = 0;
};

// True when every multiplier lies within |m - 1| <= 1e-8 + 1e-5 of 1.
bool multipliers_are_unit(const std::array<float, 3>& multipliers);

// The adjusted 8-bit, 3-channel frame: v * m (skipped for unit multipliers) + offset (skipped
// for 0), in 32-bit float, clipped to 0..255 and truncated toward zero. At default settings the
// input itself is returned, sharing its data.
cv::Mat adjust_colours(const cv::Mat& frame, const ColourSettings& settings);

// Automatic white-balance gains in red, green, blue order.
struct WbGains {
    double r = 1.0;
    double g = 1.0;
    double b = 1.0;
};

// Gains that bring the red and blue means to the green mean, the larger capped at 3.0 with the
// ratio kept. An empty frame or a channel mean of exactly 0 gives 1, 1, 1.
WbGains auto_wb_gains(const cv::Mat& frame);

}  // namespace nightcomb
