#pragma once
// The three ways of folding aligned frames into one image, as plain functions on cv::Mat.
// Frames are 8-bit, 3 channels; the average and the median keep a 64-bit float accumulator,
// the maximum an 8-bit one. Every function updates the accumulator in place, so a job allocates
// it once and its memory does not grow with the number of frames.

#include "stacking/settings/StackSettings.h"

#include <opencv2/core.hpp>

namespace nightcomb {

// The accumulator a job starts from: the base frame's values, as 64-bit float for the average and
// the median, as an 8-bit copy for the maximum.
cv::Mat start_accumulator(StackMethod method, const cv::Mat& base);

// acc = acc + (frame - acc) / count, element by element in 64-bit float; count includes the new
// frame. The incremental form is kept on purpose: a sum divided at the end can differ in the last
// bit, which the final truncation turns into a whole grey level.
void accumulate_average(cv::Mat& acc, const cv::Mat& frame, int count);

// acc = max(acc, frame) per channel, in 8-bit.
void accumulate_maximum(cv::Mat& acc, const cv::Mat& frame);

// acc moves by one grey level toward the frame's value (or stays when equal).
void accumulate_median(cv::Mat& acc, const cv::Mat& frame);

// Folds one frame by the method; count is the number of frames in the accumulator including
// this one (used by the average only).
void accumulate(StackMethod method, cv::Mat& acc, const cv::Mat& frame, int count);

// The 8-bit result: every element clipped to 0..255 and truncated toward zero (127.9 -> 127).
cv::Mat accumulator_to_frame(const cv::Mat& acc);

}  // namespace nightcomb
