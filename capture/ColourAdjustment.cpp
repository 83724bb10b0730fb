#include "capture/ColourAdjustment.h"

#include <cmath>
#include <opencv2/core.hpp>

namespace nightcomb {

namespace {

// This file is compiled with -ffp-contract=off: a fused multiply-add would round once instead
// of twice and change results at the truncation boundary.
float adjust_value(int v, float m, bool multiply, float offset, bool add) {
    float x = static_cast<float>(v);
    if (multiply) {
        x = x * m;
    }
    if (add) {
        x = x + offset;
    }
    if (x < 0.0f) {
        x = 0.0f;
    }
    if (x > 255.0f) {
        x = 255.0f;
    }
    return x;
}

}  // namespace

bool multipliers_are_unit(const std::array<float, 3>& multipliers) {
    for (float m : multipliers) {
        if (!(std::fabs(static_cast<double>(m) - 1.0) <= 1e-8 + 1e-5 * 1.0)) {
            return false;
        }
    }
    return true;
}

cv::Mat adjust_colours(const cv::Mat& frame, const ColourSettings& settings) {
    const bool multiply = !multipliers_are_unit(settings.wb_multipliers);
    const bool add = settings.brightness_offset != 0;
    if (!multiply && !add) {
        return frame;
    }
    // An 8-bit channel has only 256 values, so the float arithmetic of a whole image reduces to
    // one table per channel: the same numbers at a fraction of the cost.
    cv::Mat lut(1, 256, CV_8UC3);
    const float offset = static_cast<float>(settings.brightness_offset);
    auto* row = lut.ptr<cv::Vec3b>(0);
    for (int v = 0; v < 256; ++v) {
        for (int c = 0; c < 3; ++c) {
            const float x = adjust_value(v, settings.wb_multipliers[c], multiply, offset, add);
            row[v][c] = static_cast<unsigned char>(static_cast<int>(x));
        }
    }
    cv::Mat out;
    cv::LUT(frame, lut, out);
    return out;
}

WbGains auto_wb_gains(const cv::Mat& frame) {
    if (frame.empty()) {
        return {};
    }
    const cv::Scalar means = cv::mean(frame);
    const double b_mean = means[0];
    const double g_mean = means[1];
    const double r_mean = means[2];
    if (b_mean == 0.0 || g_mean == 0.0 || r_mean == 0.0) {
        return {};
    }
    WbGains gains;
    gains.r = g_mean / r_mean;
    gains.g = 1.0;
    gains.b = g_mean / b_mean;
    const double largest = std::max(gains.r, gains.b);
    if (largest > 3.0) {
        gains.r = gains.r / largest * 3.0;
        gains.b = gains.b / largest * 3.0;
    }
    return gains;
}

}  // namespace nightcomb
