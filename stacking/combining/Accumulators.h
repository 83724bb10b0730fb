#pragma once
// The three ways of folding aligned frames into one image, as plain functions on cv::Mat.
// Frames are 3 channels of 8 or 16 bits (one depth per job); the average and the median keep a
// 64-bit float accumulator, the maximum one of the frames' own type. Every function updates the
// accumulator in place, so a job allocates it once and its memory does not grow with the number of
// frames.

#include "stacking/settings/StackSettings.h"

#include <opencv2/core.hpp>

namespace nightcomb {

// The accumulator a job starts from: the base frame's values, as 64-bit float for the average and
// the median, as a copy for the maximum.
cv::Mat start_accumulator(StackMethod method, const cv::Mat& base);

// acc = acc + (frame - acc) / count, element by element in 64-bit float; count includes the new
// frame. The incremental form is kept on purpose: a sum divided at the end can differ in the last
// bit, which the final truncation turns into a whole grey level.
void accumulate_average(cv::Mat& acc, const cv::Mat& frame, int count);

// acc = max(acc, frame) per channel, in the frames' type.
void accumulate_maximum(cv::Mat& acc, const cv::Mat& frame);

// acc moves by one grey level toward the frame's value (or stays when equal); for 16-bit
// frames the step is 257, the same share of the range, and never passes the frame's value.
void accumulate_median(cv::Mat& acc, const cv::Mat& frame);

// Folds one frame by the method; count is the number of frames in the accumulator including
// this one (used by the average only). The sigma-clipped average folds as the average here; its
// clipping passes are SigmaClip.h's.
void accumulate(StackMethod method, cv::Mat& acc, const cv::Mat& frame, int count);

// The 8-bit result: every element clipped to 0..255 and truncated toward zero (127.9 -> 127).
cv::Mat accumulator_to_frame(const cv::Mat& acc);

// The full-precision result: every element times scale, as 32-bit float (no rounding, no
// clipping), for 16-bit and float results.
cv::Mat accumulator_to_float(const cv::Mat& acc, double scale);

}  // namespace nightcomb
