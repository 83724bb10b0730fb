#pragma once
// The red and blue images of a stack put back on the green one: low in the sky the atmosphere
// spreads a planet's colours like a prism, red and blue 1-3 px apart. Each shift is measured to
// a small fraction of a pixel (phase correlation, then Lucas-Kanade steps that also fit the
// channel's own brightness and offset) and undone by one cubic resampling. Pure functions, on
// the job's thread after the stack.

#include <opencv2/core.hpp>

namespace nightcomb {

// Shifts larger than this are not dispersion (which stays under a few pixels) but a channel
// without the green's detail, and are left alone.
constexpr double MAX_CHANNEL_SHIFT_PX = 8.0;

struct ChannelShifts {
    bool measured = false;  // both shifts found (the image had three channels with detail)
    // Where a point of the green image shows in the red and the blue one, in pixels.
    cv::Point2d red;
    cv::Point2d blue;
};

// bgr: three channels in OpenCV's blue-green-red order, any depth.
ChannelShifts measure_channel_shifts(const cv::Mat& bgr);

// The image (same type) with red and blue moved back onto green by the shifts; a channel whose
// shift is negligible is left untouched, so an aligned stack is not resampled for nothing.
cv::Mat shifted_onto_green(const cv::Mat& bgr, const ChannelShifts& shifts);

// Both at once: the aligned image, or the image as it was when the shifts cannot be measured
// (shifts->measured false).
cv::Mat align_channels(const cv::Mat& bgr, ChannelShifts* shifts);

}  // namespace nightcomb
