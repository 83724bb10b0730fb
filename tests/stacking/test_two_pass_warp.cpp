// The two-pass cubic warp against synthetic ground truth: a seeded star field rendered through a
// known small turn and sub-pixel shift, put back, and compared with the field rendered directly;
// exact cases (whole-pixel shifts, flat light) and the maps it leaves to OpenCV.

#include "fixtures/StarField.h"
#include "stacking/registration/FrameWarp.h"
#include "stacking/registration/TwoPassWarp.h"

#include <gtest/gtest.h>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

const cv::Size kSize(320, 240);
const cv::Rect kInner(24, 24, kSize.width - 48, kSize.height - 48);

cv::Mat affine(const cv::Matx33d& m) {
    return cv::Mat(m).rowRange(0, 2).clone();
}

double rms(const cv::Mat& a, const cv::Mat& b) {
    return cv::norm(a(kInner), b(kInner), cv::NORM_L2) / std::sqrt(kInner.area() * a.channels());
}

struct MotionCase {
    std::string name;
    cv::Matx33d frame_to_base;
};

std::vector<MotionCase> motions() {
    const cv::Point2d centre(kSize.width / 2, kSize.height / 2);
    return {
        {"sub-pixel shift", rotation_about(centre, 0.0, 2.37, -1.61)},
        {"small turn", rotation_about(centre, 0.35, 0.42, 0.77)},
        {"field-rotation turn", rotation_about(centre, -4.0, -3.3, 1.5)},
    };
}

}  // namespace

// The frame put back by its true motion lies closer to the field rendered directly than
// bilinear's, and as close as OpenCV's 4x4 cubic.
TEST(TwoPassWarp, PutsFrameBackCloserThanBilinear) {
    const std::vector<Star> stars = make_stars(kSize, 160, 11);
    const cv::Mat truth = render_frame(kSize, stars, cv::Matx33d::eye(), 0.0, 1);
    for (const MotionCase& c : motions()) {
        SCOPED_TRACE(c.name);
        const cv::Mat frame = render_frame(kSize, stars, c.frame_to_base, 0.0, 1);
        const cv::Mat m = affine(c.frame_to_base);
        cv::Mat ours, linear, cubic;
        ASSERT_TRUE(warp_affine_two_pass(frame, m, kSize, &ours));
        cv::warpAffine(frame, linear, m, kSize, cv::INTER_LINEAR);
        cv::warpAffine(frame, cubic, m, kSize, cv::INTER_CUBIC);
        EXPECT_EQ(ours.type(), CV_8UC3);
        EXPECT_LT(rms(ours, truth), 0.8 * rms(linear, truth));
        EXPECT_LT(rms(ours, truth), 1.1 * rms(cubic, truth));
    }
}

// A homography, as feature registration returns, goes through the same passes tile by tile.
TEST(TwoPassWarp, PutsHomographyBackCloserThanBilinear) {
    const std::vector<Star> stars = make_stars(kSize, 160, 13);
    const cv::Mat truth = render_frame(kSize, stars, cv::Matx33d::eye(), 0.0, 1);
    const cv::Matx33d h(1.002, 0.006, -2.3, -0.005, 0.998, 1.7, 4e-6, -3e-6, 1.0);
    const cv::Mat frame = render_frame(kSize, stars, h, 0.0, 1);
    cv::Mat ours, linear;
    ASSERT_TRUE(warp_perspective_two_pass(frame, cv::Mat(h), kSize, &ours));
    cv::warpPerspective(frame, linear, cv::Mat(h), kSize, cv::INTER_LINEAR);
    EXPECT_LT(rms(ours, truth), 0.8 * rms(linear, truth));
}

// A whole-pixel shift moves every value unchanged, and what comes from outside the frame is
// black, as with cv::warpAffine's default border.
TEST(TwoPassWarp, WholePixelShiftCopiesExactly) {
    cv::Mat frame(kSize, CV_8UC3);
    cv::randu(frame, 0, 256);
    const cv::Matx33d shift(1, 0, 3, 0, 1, -2, 0, 0, 1);
    cv::Mat out;
    ASSERT_TRUE(warp_affine_two_pass(frame, affine(shift), kSize, &out));
    const cv::Rect from(0, 2, kSize.width - 3, kSize.height - 2);
    const cv::Rect to(3, 0, kSize.width - 3, kSize.height - 2);
    EXPECT_EQ(cv::norm(out(to), frame(from), cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::countNonZero(out.colRange(0, 3).reshape(1)), 0);
    EXPECT_EQ(cv::countNonZero(out.rowRange(kSize.height - 2, kSize.height).reshape(1)), 0);
}

// Flat light stays flat: the taps' weights add up to one at every position.
TEST(TwoPassWarp, FlatLightStaysFlat) {
    const cv::Mat frame(kSize, CV_16UC3, cv::Scalar(1000, 30000, 65000));
    const cv::Point2d centre(kSize.width / 2, kSize.height / 2);
    cv::Mat out;
    ASSERT_TRUE(
        warp_affine_two_pass(frame, affine(rotation_about(centre, 1.3, 0.4, -0.3)), kSize, &out));
    EXPECT_EQ(cv::norm(out(kInner), frame(kInner), cv::NORM_INF), 0.0);
}

// 16-bit frames come out as their 8-bit counterparts would, with the finer levels kept: the
// frames may soon be 16-bit.
TEST(TwoPassWarp, SixteenBitMatchesEightBit) {
    const std::vector<Star> stars = make_stars(kSize, 160, 12);
    const cv::Point2d centre(kSize.width / 2, kSize.height / 2);
    const cv::Matx33d motion = rotation_about(centre, -0.6, 1.25, 0.4);
    const cv::Mat frame8 = render_frame(kSize, stars, motion, 2.0, 3);
    cv::Mat frame16;
    frame8.convertTo(frame16, CV_16UC3, 257.0);
    cv::Mat out8, out16;
    ASSERT_TRUE(warp_affine_two_pass(frame8, affine(motion), kSize, &out8));
    ASSERT_TRUE(warp_affine_two_pass(frame16, affine(motion), kSize, &out16));
    ASSERT_EQ(out16.type(), CV_16UC3);
    cv::Mat back;
    out16.convertTo(back, CV_8UC3, 1.0 / 257.0);
    EXPECT_LE(cv::norm(back, out8, cv::NORM_INF), 1.0);
}

// Maps the two passes would handle badly are refused, so the caller warps with OpenCV: the job
// then still puts such a frame onto the base with a cubic.
TEST(TwoPassWarp, LeavesLargeTurnsToOpenCv) {
    cv::Mat frame(kSize, CV_8UC3);
    cv::randu(frame, 0, 256);
    const cv::Point2d centre(kSize.width / 2, kSize.height / 2);
    const cv::Mat m = affine(rotation_about(centre, 60.0));
    cv::Mat out;
    EXPECT_FALSE(warp_affine_two_pass(frame, m, kSize, &out));
    EXPECT_TRUE(out.empty());
    const cv::Mat flat = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 0, 0);
    EXPECT_FALSE(warp_affine_two_pass(frame, flat, kSize, &out));

    cv::Mat warped, expected;
    ASSERT_TRUE(warp_or_keep(frame, m, kSize, &warped, Resampling::CubicTwoPass));
    cv::warpAffine(frame, expected, m, kSize, cv::INTER_CUBIC);
    EXPECT_EQ(cv::norm(warped, expected, cv::NORM_INF), 0.0);
}
