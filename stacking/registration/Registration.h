#pragma once
// How a frame lies on the base frame, as every estimator reports it, and the names of the ways
// a frame can be aligned. Plain data; the matrices map frame coordinates to base coordinates.

#include "stacking/settings/StackSettings.h"

#include <cstddef>
#include <opencv2/core.hpp>

namespace nightcomb {

// What actually aligned a frame; None: it was accumulated as read.
enum class AlignedBy { None, Features, Planet, Surface };

// The number of AlignedBy values, for tables indexed by them.
constexpr std::size_t ALIGNED_BY_COUNT = 4;

// "features", "planet", "surface" ("none" for None): the words of the alignment summary.
const char* aligned_by_name(AlignedBy by);

// The outcome of one estimator. m is 2x3 (translation or partial affine) or 3x3 (homography),
// CV_64F, from frame to base; it means something only when ok is set.
struct Registration {
    bool ok = false;
    cv::Mat m;
    // How sure the estimator is, on its own scale (RANSAC inliers for features, the weighted
    // correlation of the final match for the translation estimators); ok already applied it.
    double confidence = 0.0;
    int inliers = 0;  // RANSAC inliers behind m; 0 for the estimators without point matches
    // Checked against the grey levels to a fraction of a pixel (the translation estimators and
    // a refined feature transform); an unconfirmed feature transform may be a few pixels off.
    bool confirmed = false;
    AlignedBy by = AlignedBy::None;  // the estimator that made m
};

// m (2x3 or 3x3) as a 3x3 matrix.
cv::Matx33d as_3x3(const cv::Mat& m);

}  // namespace nightcomb
