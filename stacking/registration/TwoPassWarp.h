#pragma once
// Cubic resampling of a frame by an affine map (or a homography, tile by tile) in two
// one-dimensional passes: along the frame's rows, then along the result's columns. Each output
// value costs two 4-tap filters instead of a 4x4 one, which keeps a cubic warp about as cheap as
// OpenCV's bilinear one, so every frame of a stack can be resampled with a kernel that keeps its
// detail. Plain functions on cv::Mat; safe to call from any number of threads at once.

#include <opencv2/core.hpp>

namespace nightcomb {

// Warps the frame (8-bit, 16-bit or float, 1 to 4 channels) by m (2x3, frame -> base, as
// cv::warpAffine) into the given size with a Catmull-Rom cubic, black outside the frame, integer
// values rounded and saturated. Returns false, leaving *out alone, for a map the two passes do
// not handle well (turned by more than about 25 degrees, mirrored, strongly scaled or sheared,
// not invertible) or a frame of another type: the caller then uses cv::warpAffine.
bool warp_affine_two_pass(const cv::Mat& frame, const cv::Mat& m, cv::Size size, cv::Mat* out);

// As warp_affine_two_pass for a 3x3 homography (frame -> base, as cv::warpPerspective): the
// output is cut into tiles over which the map departs from its tangent affine map by less than
// 1/256 px, each warped by that affine map. Returns false for a map that bends more than that
// within 32 px, or that the affine passes refuse.
bool warp_perspective_two_pass(const cv::Mat& frame, const cv::Mat& m, cv::Size size, cv::Mat* out);

// Whether the warps called on this thread run on it alone instead of spreading their tiles over
// OpenCV's threads (the default): set on a job's lanes, which already keep every core busy with
// a frame each, where the warp's own threads would only take turns with them.
void set_warps_on_this_thread(bool alone);

}  // namespace nightcomb
