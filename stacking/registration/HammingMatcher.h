#pragma once
// Brute-force Hamming matching with cross-check for binary descriptors, giving the same matches
// in the same order as OpenCV's BFMatcher(NORM_HAMMING, crossCheck = true). OpenCV's matcher
// spends most of a frame's time in per-pair bookkeeping; here the whole distance table is one
// tight popcount loop.

#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

// Matches every query row to its nearest train row and keeps the pairs that are each other's
// nearest; ties go to the lower index. Both matrices are CV_8U with the same number of columns.
// Matches come in ascending query order.
std::vector<cv::DMatch> hamming_cross_check_match(const cv::Mat& query, const cv::Mat& train);

}  // namespace nightcomb
