#pragma once
// What the sky and the camera do to a rendered scene: a Gaussian blur for the seeing of the
// moment, fresh sensor noise, and the 8-bit conversion of a frame.

#include <cstdint>
#include <opencv2/core.hpp>

namespace nightcomb::synthetic {

// scene: CV_32FC3 in grey levels. blur_sigma 0 leaves it sharp; noise_sigma is in grey levels.
cv::Mat seeing_and_sensor(const cv::Mat& scene, double blur_sigma, double noise_sigma,
                          std::uint32_t seed);

}  // namespace nightcomb::synthetic
