#pragma once
// A cratered surface filling the frame, like the Moon at high magnification: a large seeded
// texture of craters over rolling ground, viewed through a known motion.

#include <cstdint>
#include <opencv2/core.hpp>

namespace nightcomb::synthetic {

class SurfaceScene {
  public:
    // A texture large enough for frames of frame_size moved by up to a fifth of their size.
    SurfaceScene(cv::Size frame_size, std::uint32_t seed);

    // The sharp, noiseless frame (CV_32FC3) whose coordinates map to base coordinates by
    // frame_to_base.
    cv::Mat view(const cv::Matx33d& frame_to_base) const;

  private:
    cv::Size _frame_size;
    cv::Point2d _origin;  // base (0, 0) in texture coordinates
    cv::Mat _texture;     // CV_32F grey levels
};

}  // namespace nightcomb::synthetic
