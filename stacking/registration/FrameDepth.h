#pragma once
// A job's frames are 8-bit BGR, or 16-bit BGR when the result keeps 16 bits (an 8-bit source
// scaled by 257, so white stays white). Registration, ranking and the alignment points always
// measure an 8-bit grey copy, so they behave the same at either depth.

#include <opencv2/core.hpp>

namespace nightcomb {

// The white level of a frame of this depth: 255 for 8-bit, 65535 for 16-bit.
double white_of(int bits);

// The frame at 8 or 16 bits per channel: 8-bit values times 257 up, 16-bit values divided by
// 257 (rounded) down; a float frame is taken as 0..1. Unchanged when it is at that depth.
cv::Mat at_depth(const cv::Mat& frame, int bits);

// 8-bit grey of an 8- or 16-bit frame, BGR or already grey: cv::cvtColor(BGR2GRAY) for 8-bit
// BGR, bit for bit.
cv::Mat grey_of(const cv::Mat& frame);

}  // namespace nightcomb
