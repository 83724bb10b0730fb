#pragma once
// Refuses what the registrar it wraps found when it is no plausible camera motion between two
// frames of one recording: a false match set smears the stack worse than leaving the frame alone.
// Owned, like the registrar inside, by one thread.

#include "stacking/registration/Registrar.h"

#include <memory>
#include <opencv2/core.hpp>

namespace nightcomb {

// The least number of RANSAC inliers the guard accepts.
constexpr int MIN_INLIERS = 12;

// A transform is plausible only when it keeps orientation (det > 0), keeps the scale within
// 10 %, hardly shears or tilts, rests on at least MIN_INLIERS inliers, and moves no frame corner
// farther than a third of the frame's diagonal.
bool plausible_motion(const cv::Mat& m, cv::Size size, int inliers);

class PlausibilityGuard : public Registrar {
  public:
    // size: the base frame's size, which the corner test measures by.
    PlausibilityGuard(std::unique_ptr<Registrar> inner, cv::Size size);

    // What the inner registrar found when it is plausible; else nothing found.
    Registration estimate(const cv::Mat& grey) override;

  private:
    std::unique_ptr<Registrar> _inner;
    cv::Size _size;
};

}  // namespace nightcomb
