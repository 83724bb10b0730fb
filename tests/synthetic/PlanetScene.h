#pragma once
// A planet for registration tests and benchmarks: a bright limb-darkened disc with a few tinted
// bands and a small spot, on a black sky, seen through a known motion.

#include <opencv2/core.hpp>

namespace nightcomb::synthetic {

struct Planet {
    cv::Point2d centre;  // base-frame coordinates
    double radius = 120.0;
    double tilt_deg = 8.0;  // of the bands against the frame rows
    double brightness = 210.0;
};

// The sharp, noiseless frame (CV_32FC3) whose coordinates map to base coordinates by
// frame_to_base: a point of the planet at base position q appears at frame_to_base^-1(q).
cv::Mat render_planet(cv::Size size, const Planet& planet, const cv::Matx33d& frame_to_base);

}  // namespace nightcomb::synthetic
