#pragma once
// How far a camera frame reaches, per colour channel, in the camera's own data (not in what the
// screen draws of it): the share of samples at the top value the frame can hold, and its
// brightest sample against that top. Plain functions on cv::Mat, no Qt; the capture thread
// measures a frame now and then and hands the small result to the window.

#include "capture/SensorFormat.h"

#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

// One colour's samples: which colour ('R', 'G', 'B', or 0 for a mono frame's only channel),
// the share of them at or above the top value (0..1), and the brightest against the top (0..1).
struct ChannelLevel {
    char colour = 0;
    double clipped = 0.0;
    double brightest = 0.0;
};

// A frame's channels in red, green, blue order (one for mono); empty: nothing measured yet.
struct FrameLevels {
    std::vector<ChannelLevel> channels;
};

// The top value of a frame's samples: 255 for 8-bit data, 2^bits - 1 for 16-bit samples with
// `significant_bits` (1..16) bits of data.
int top_sample_value(int depth, int significant_bits);

// The levels of a frame as the camera delivered it: a BGR frame per channel; a raw mono frame
// as one channel; a Bayer mosaic per colour of its sites (both green sites together). A sample
// above the top value (a 12-bit sensor's word with stray high bits) counts as clipped, and the
// brightest is then 1. An empty frame, or one of another type than its format says, gives none.
FrameLevels frame_levels(const cv::Mat& image, const SensorFormat& format);

}  // namespace nightcomb
