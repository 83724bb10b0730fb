#pragma once
// The geometry a frame goes through on its way onto the base frame: fitted to the base size,
// turned for the field rotation, warped by its registration; and on its way to a preview.
// Plain functions on cv::Mat; the matrices map frame coordinates to base coordinates.

#include <opencv2/core.hpp>

namespace nightcomb {

// The frame with the base frame's size (bilinear, aspect ratio not kept); the frame itself when
// it already has that size.
cv::Mat fit_to_size(const cv::Mat& frame, cv::Size size);

// The image shrunk by area averaging to fit within bounds (aspect ratio kept, at least one pixel
// a side); the image itself when it already fits. Never enlarges.
cv::Mat shrink_within(const cv::Mat& image, cv::Size bounds);

// How a frame is resampled on its way onto the base, in its one resampling. The stack is the
// mean of frames resampled once each, so this kernel's blur is the stack's.
enum class Resampling {
    Bilinear,      // cv::INTER_LINEAR
    Cubic,         // cv::INTER_CUBIC
    Lanczos4,      // cv::INTER_LANCZOS4
    CubicTwoPass,  // TwoPassWarp where it applies, cv::INTER_CUBIC elsewhere
};

// The OpenCV flag of a kernel, for warps that OpenCV carries out (homographies, remap).
int cv_interpolation(Resampling kernel);

// The job's kernel: the default of pre_rotate and warp_or_keep.
Resampling frame_resampling();
// For benchmarks that weigh kernels through whole jobs: changes frame_resampling() for the
// whole process. Call it before a job starts, never during one; the program itself never does.
void set_frame_resampling(Resampling kernel);

// Turns the frame by angle degrees (positive: counter-clockwise on screen) about
// (w div 2, h div 2) of the base size, into the base size with a black border.
cv::Mat pre_rotate(const cv::Mat& frame, double angle_deg, cv::Size size,
                   Resampling kernel = frame_resampling());

// Warps the frame by m (2x3 affine or 3x3 homography) into the given size (black border) and
// returns true. A failing warp returns false with *out set to the frame itself: one bad frame
// must not end the job.
bool warp_or_keep(const cv::Mat& frame, const cv::Mat& m, cv::Size size, cv::Mat* out,
                  Resampling kernel = frame_resampling());

}  // namespace nightcomb
