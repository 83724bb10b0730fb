/*
 * Resizes, shrinks, turns and warps frames. pre_rotate and warp_or_keep take their kernel from one
 * process-wide atomic unless the caller names another. For CubicTwoPass the two-pass code is tried
 * first, and OpenCV's cubic does the work when that returns false. Only warp_or_keep catches
 * exceptions; from the other functions they reach the caller.
 */
#include "stacking/registration/FrameWarp.h"

#include "stacking/registration/TwoPassWarp.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

// Cubic in two passes: frames put back by their true motions stack as sharp as with OpenCV's
// cubic, 0.4 to 1 dB (PSNR) above bilinear on deep-sky recordings, at bilinear's cost
// (bench_resampling).
std::atomic<Resampling> g_frame_resampling{Resampling::CubicTwoPass};

// The frame warped by a 2x3 map with the kernel.
cv::Mat warp_affine(const cv::Mat& frame, const cv::Mat& m, cv::Size size, Resampling kernel) {
    cv::Mat out;
    if (kernel == Resampling::CubicTwoPass && warp_affine_two_pass(frame, m, size, &out)) {
        return out;
    }
    cv::warpAffine(frame, out, m, size, cv_interpolation(kernel));
    return out;
}

}  // namespace

int cv_interpolation(Resampling kernel) {
    switch (kernel) {
        case Resampling::Bilinear:
            return cv::INTER_LINEAR;
        case Resampling::Cubic:
        case Resampling::CubicTwoPass:
            return cv::INTER_CUBIC;
        case Resampling::Lanczos4:
            return cv::INTER_LANCZOS4;
    }
    // Reached only by a value that is no enumerator. With no default in the switch, a compiler can
    // warn when a new kernel is not handled.
    return cv::INTER_LINEAR;
}

Resampling frame_resampling() {
    // Relaxed order is enough because the value stands alone and publishes no other data.
    return g_frame_resampling.load(std::memory_order_relaxed);
}

void set_frame_resampling(Resampling kernel) {
    g_frame_resampling.store(kernel, std::memory_order_relaxed);
}

cv::Mat fit_to_size(const cv::Mat& frame, cv::Size size) {
    if (frame.size() == size) {
        return frame;
    }
    cv::Mat out;
    cv::resize(frame, out, size);
    return out;
}

cv::Mat shrink_within(const cv::Mat& image, cv::Size bounds) {
    if (image.empty() || bounds.width <= 0 || bounds.height <= 0) {
        return image;
    }
    // The tighter side decides: 4000 x 3000 into 800 x 800 gives min(0.2, 0.267) = 0.2, hence 800
    // x 600.
    const double scale = std::min(static_cast<double>(bounds.width) / image.cols,
                                  static_cast<double>(bounds.height) / image.rows);
    if (scale >= 1.0) {
        return image;
    }
    cv::Mat small;
    // A 5000 x 2 image at scale 0.1 would get a height of 0.2, rounded to 0, which resize refuses;
    // max keeps it at 1.
    cv::resize(image, small,
               cv::Size(std::max(1, cvRound(image.cols * scale)),
                        std::max(1, cvRound(image.rows * scale))),
               0, 0, cv::INTER_AREA);
    return small;
}

cv::Mat pre_rotate(const cv::Mat& frame, double angle_deg, cv::Size size, Resampling kernel) {
    const cv::Point2f centre(static_cast<float>(size.width / 2),
                             static_cast<float>(size.height / 2));
    const cv::Mat r = cv::getRotationMatrix2D(centre, angle_deg, 1.0);
    return warp_affine(frame, r, size, kernel);
}

bool warp_or_keep(const cv::Mat& frame, const cv::Mat& m, cv::Size size, cv::Mat* out,
                  Resampling kernel) {
    try {
        // The warp goes into a local Mat and reaches *out only once it has succeeded, so an
        // exception midway leaves no partial result there.
        cv::Mat warped;
        if (m.rows == 3) {
            if (kernel != Resampling::CubicTwoPass ||
                !warp_perspective_two_pass(frame, m, size, &warped)) {
                cv::warpPerspective(frame, warped, m, size, cv_interpolation(kernel));
            }
        } else {
            warped = warp_affine(frame, m, size, kernel);
        }
        *out = warped;
        return true;
    } catch (const std::exception&) {
        *out = frame;
        // *out now has the frame's own size, which may differ from the size asked for.
        return false;
    }
}

}  // namespace nightcomb
