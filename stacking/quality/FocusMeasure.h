#pragma once
// How well the telescope is focused, measured on one live frame: the frame-quality score the
// ranking uses for a planet, the Moon or a surface, and for a star field the median half-flux
// diameter of its brightest stars. Plain functions on grey images; the focus aid's worker
// calls them a few times a second.

#include <opencv2/core.hpp>

namespace nightcomb {

// What a star field's focus is judged by: the median half-flux diameter (pixels) of the
// brightest stars found, and how many were measured (0: none, hfd 0).
struct StarWidths {
    int stars = 0;
    double hfd = 0.0;
};

// The stars are the brightest few blobs above the background's noise (its median and median
// absolute deviation, so a noisy or bright sky moves the threshold rather than the stars); each
// is measured around its flux centroid against the median of a ring just outside it. Blobs
// touching the frame's edge are left out, as their flux is cut off. `grey` is 8-bit, 16-bit or
// float single channel.
StarWidths median_star_hfd(const cv::Mat& grey, int brightest = 15);

// The half-flux diameter of the star at `centre`: twice the radius inside which half of its
// flux above `background` lies, counting pixels out to `radius`. 0 when it holds no flux.
double half_flux_diameter(const cv::Mat& grey, cv::Point2d centre, double radius,
                          double background);

// A star field's focus as a number that rises as the stars shrink: one over the median
// half-flux diameter, 0 without stars.
double star_focus_score(const StarWidths& widths);

// The centroid of what is clearly brighter than the background (the object the view centres
// on); false when nothing is.
bool bright_centroid(const cv::Mat& grey, cv::Point2d* centre);

}  // namespace nightcomb
