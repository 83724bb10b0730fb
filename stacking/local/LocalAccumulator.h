#pragma once
// The stack of frames aligned patch by patch: a weighted sum of the locally warped frames and the
// sum of their weights, in 64-bit float, folded in list order so the result never depends on the
// threads that warped them. Memory is fixed by the frame size. Several threads may add to it at
// once when each adds its own rows (add_rows), every row still taking the frames in list order.

#include "stacking/local/LocalWarp.h"

#include <opencv2/core.hpp>

namespace nightcomb {

class LocalAccumulator {
  public:
    explicit LocalAccumulator(cv::Size size);

    void add(const LocalPatch& patch);
    // Only the rows first..end-1 of the stack (reference rows) of the patch; the rows outside
    // are left alone, so disjoint row ranges may be added from different threads.
    void add_rows(const LocalPatch& patch, int first, int end);

    // The stack, CV_64FC3 like the average's accumulator: within the points' coverage the
    // weighted mean of the frames, blended by the coverage (point_coverage) with the whole-frame
    // stack `global` (CV_64FC3) elsewhere; `global` too where no weight arrived at all.
    cv::Mat finish(const cv::Mat& global, const cv::Mat& coverage) const;

  private:
    cv::Mat _sum;     // CV_64FC3
    cv::Mat _weight;  // CV_64F
};

}  // namespace nightcomb
