#pragma once
// A job's frames are 8-bit BGR, or 16-bit BGR when the result keeps 16 bits (an 8-bit source
// scaled by 257, so white stays white). Registration, ranking and the alignment points always
// measure an 8-bit grey copy, so they behave the same at either depth.

#include <cstdint>
#include <opencv2/core.hpp>

namespace nightcomb {

// The white level of a frame of this depth: 255 for 8-bit, 65535 for 16-bit.
double white_of(int bits);

// The frame at 8 or 16 bits per channel: 8-bit values times 257 up, 16-bit values divided by
// 257 (rounded) down; a float frame is taken as 0..1. Unchanged when it is at that depth.
cv::Mat at_depth(const cv::Mat& frame, int bits);

// A float image (CV_32F or CV_64F) held to 0..1, the range a float frame or master is read in:
// values above 1 become 1, below 0 or not a number 0. The count of values it changed; 0 and
// nothing done for an image of another depth.
std::int64_t clamp_to_unit(cv::Mat* image);

// 8-bit grey of an 8- or 16-bit frame, BGR or already grey: cv::cvtColor(BGR2GRAY) for 8-bit
// BGR, bit for bit.
cv::Mat grey_of(const cv::Mat& frame);

}  // namespace nightcomb
