// Registration against synthetic ground truth: a seeded star field moved by a known transform,
// with noise; the recovered transform must map the frame corners within a stated tolerance.

#include "fixtures/StarField.h"
#include "stacking/job/FrameProcessor.h"
#include "stacking/registration/FeatureRegistrar.h"
#include "stacking/registration/FrameWarp.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::test;

namespace {

const cv::Size kSize(640, 480);
// Sub-pixel keypoints are quantised by ORB's pyramid; half a pixel over the corners is what a
// working registration reaches on this field, a wrong match set misses by tens of pixels.
constexpr double kCornerTolerancePx = 0.75;

struct HomographyCase {
    std::string name;
    cv::Matx33d frame_to_base;
};

}  // namespace

TEST(Alignment, HomographyRecoversKnownMotion) {
    const std::vector<Star> stars = make_stars(kSize, 400, 7);
    const cv::Point2d centre(kSize.width / 2, kSize.height / 2);
    const cv::Mat base = render_frame(kSize, stars, cv::Matx33d::eye(), 3.0, 1);
    cv::Ptr<cv::ORB> orb = FeatureRegistrar::make_detector();
    FrameProcessor processor(FeatureRegistrar::detect_base(base, *orb));

    const std::vector<HomographyCase> cases = {
        {"translation", rotation_about(centre, 0.0, 12.5, -7.25)},
        {"rotation and translation", rotation_about(centre, 1.5, -5.0, 3.0)},
        {"slight perspective", cv::Matx33d(1.01, 0.01, 4.0, -0.005, 0.995, -6.0, 2e-6, -1e-6, 1.0)},
    };
    for (const HomographyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat frame = render_frame(kSize, stars, c.frame_to_base, 3.0, 2);
        const PreparedFrame out = processor.prepare(frame, false, 0.0);
        ASSERT_TRUE(out.readable);
        ASSERT_TRUE(out.registration.ok);
        ASSERT_EQ(out.registration.m.rows, 3);
        const double err =
            mean_corner_error(as_homography(out.registration.m), c.frame_to_base, kSize);
        EXPECT_LT(err, kCornerTolerancePx);
        EXPECT_EQ(out.aligned.size(), kSize);
    }
}

// With field rotation corrected, the frame is turned back by its capture time first; the partial
// affine then only has to find what is left (here a shift), and the composition must equal the
// true motion.
TEST(Alignment, PartialAffineAfterPreRotationRecoversKnownRotation) {
    const std::vector<Star> stars = make_stars(kSize, 400, 11);
    const cv::Point2d centre(kSize.width / 2, kSize.height / 2);
    const cv::Mat base = render_frame(kSize, stars, cv::Matx33d::eye(), 3.0, 1);
    cv::Ptr<cv::ORB> orb = FeatureRegistrar::make_detector();
    AlignSetup partial_affine;
    partial_affine.partial_affine = true;
    FrameProcessor processor(FeatureRegistrar::detect_base(base, *orb), partial_affine);

    const double field_angle = 4.0;  // degrees the field turned since the start
    const cv::Matx33d truth = rotation_about(centre, field_angle, 6.0, -4.0);
    const cv::Mat frame = render_frame(kSize, stars, truth, 3.0, 3);
    // The pre-rotation maps each frame point p to pre * p, so what remains for M is truth * pre^-1.
    const PreparedFrame out = processor.prepare(frame, true, field_angle);
    ASSERT_TRUE(out.registration.ok);
    ASSERT_EQ(out.registration.m.rows, 2);
    const cv::Matx33d pre = rotation_about(centre, field_angle);
    const cv::Matx33d recovered = as_homography(out.registration.m) * pre;
    EXPECT_LT(mean_corner_error(recovered, truth, kSize), kCornerTolerancePx);
    // What is left after the pre-rotation is nearly no rotation.
    const double residual_deg =
        std::atan2(out.registration.m.at<double>(1, 0), out.registration.m.at<double>(0, 0)) * 180 /
        CV_PI;
    EXPECT_NEAR(residual_deg, 0.0, 0.1);
}

TEST(Alignment, HomographyDeterminantGate) {
    struct Case {
        std::string name;
        double scale;
        bool found;
    };
    const std::vector<Case> cases = {
        {"identity", 1.0, true},
        {"det 0.25 is kept", 0.5, true},
        {"det 0.09 is rejected as degenerate", 0.3, false},
    };
    std::vector<cv::Point2f> frame_points;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            frame_points.emplace_back(40.0f * x + 3.0f, 30.0f * y + 5.0f);
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Point2f> base_points;
        for (const cv::Point2f& p : frame_points) {
            base_points.emplace_back(static_cast<float>(p.x * c.scale),
                                     static_cast<float>(p.y * c.scale));
        }
        EXPECT_EQ(estimate_homography(frame_points, base_points).ok, c.found);
    }
}

// A frame without features (black) is kept as read, not dropped and not warped.
TEST(Alignment, FeaturelessFrameStaysUnaligned) {
    const std::vector<Star> stars = make_stars(kSize, 300, 5);
    const cv::Mat base = render_frame(kSize, stars, cv::Matx33d::eye(), 2.0, 1);
    cv::Ptr<cv::ORB> orb = FeatureRegistrar::make_detector();
    FrameProcessor processor(FeatureRegistrar::detect_base(base, *orb));
    const cv::Mat black(kSize, CV_8UC3, cv::Scalar::all(0));
    const PreparedFrame out = processor.prepare(black, false, 0.0);
    EXPECT_TRUE(out.readable);
    EXPECT_FALSE(out.registration.ok);
    EXPECT_EQ(cv::countNonZero(out.aligned.reshape(1)), 0);
}

TEST(Alignment, OtherSizeIsResizedWithoutKeepingAspect) {
    const cv::Mat small(10, 40, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat fitted = fit_to_size(small, cv::Size(16, 16));
    EXPECT_EQ(fitted.size(), cv::Size(16, 16));
    EXPECT_EQ(fitted.at<cv::Vec3b>(8, 8), cv::Vec3b(1, 2, 3));
}

TEST(Alignment, WarpFailureKeepsFrame) {
    const cv::Mat frame(8, 8, CV_8UC3, cv::Scalar(5, 6, 7));
    const cv::Mat bad = cv::Mat::eye(2, 2, CV_64F);  // neither 2x3 nor 3x3: the warp throws
    cv::Mat out;
    EXPECT_FALSE(warp_or_keep(frame, bad, frame.size(), &out));
    EXPECT_EQ(out.data, frame.data);
}
