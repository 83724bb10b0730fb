// The live stack's running mean: frames registered on the first usable one and averaged, a black
// or flat start waited out, and frames no estimator places left out.

#include "fixtures/PlanetScene.h"
#include "fixtures/Seeing.h"
#include "fixtures/StarField.h"
#include "stacking/live/LiveStacker.h"

#include <gtest/gtest.h>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace nightcomb {
namespace {

using Outcome = LiveStacker::Outcome;
const cv::Size kSize(320, 240);

struct Scene {
    std::string name;
    AlignMode chosen;  // what Automatic must pick on the first frame
    // The 8-bit frame whose coordinates map to base coordinates by frame_to_base, with its
    // own noise.
    std::function<cv::Mat(const cv::Matx33d& frame_to_base, std::uint32_t seed)> frame;
};

std::vector<Scene> scenes() {
    const std::vector<test::Star> stars = test::make_stars(kSize, 300, 5);
    synthetic::Planet planet;
    planet.centre = cv::Point2d(160, 120);
    planet.radius = 60.0;
    return {
        {"stars", AlignMode::Features,
         [stars](const cv::Matx33d& m, std::uint32_t seed) {
             return test::render_frame(kSize, stars, m, 4.0, seed);
         }},
        {"planet", AlignMode::Planet,
         [planet](const cv::Matx33d& m, std::uint32_t seed) {
             return synthetic::seeing_and_sensor(synthetic::render_planet(kSize, planet, m), 0.0,
                                                 4.0, seed);
         }},
    };
}

cv::Matx33d shift(double dx, double dy) {
    return cv::Matx33d(1, 0, dx, 0, 1, dy, 0, 0, 1);
}

class LiveStackScenes : public ::testing::TestWithParam<Scene> {};

// The running mean is the mean of the frames as the true motions align them, up to the
// registration's sub-pixel error, and every frame is in it.
TEST_P(LiveStackScenes, MeanIsTheMeanOfTheAlignedFrames) {
    const Scene& scene = GetParam();
    const double moves[][2] = {{0, 0},       {3.4, -2.1}, {-5.2, 1.7}, {2.0, 4.6},
                               {-1.3, -3.8}, {6.1, 0.4},  {-4.4, 2.9}, {0.8, -5.5}};
    LiveStacker stacker(AlignMode::Automatic);
    cv::Mat expected = cv::Mat::zeros(kSize, CV_64FC3);
    int n = 0;
    for (const auto& move : moves) {
        const cv::Matx33d frame_to_base = shift(move[0], move[1]);
        const cv::Mat frame = scene.frame(frame_to_base, 10 + static_cast<std::uint32_t>(n));
        const Outcome outcome = stacker.add(frame);
        EXPECT_EQ(outcome, n == 0 ? Outcome::Reference : Outcome::Stacked) << n;
        cv::Mat aligned;
        cv::warpAffine(frame, aligned, cv::Mat(frame_to_base).rowRange(0, 2), kSize);
        cv::Mat as_double;
        aligned.convertTo(as_double, CV_64F);
        expected += as_double;
        ++n;
    }
    expected /= n;
    EXPECT_EQ(stacker.mode(), scene.chosen);
    EXPECT_EQ(stacker.stacked(), n);
    EXPECT_EQ(stacker.not_aligned(), 0);

    const cv::Mat mean = stacker.mean();
    ASSERT_EQ(mean.type(), CV_32FC3);
    ASSERT_EQ(mean.size(), kSize);
    // Away from the edges, which the shifted frames leave partly empty.
    const cv::Rect inner(10, 10, kSize.width - 20, kSize.height - 20);
    cv::Mat expected_f;
    expected.convertTo(expected_f, CV_32F);
    const double mean_error = cv::norm(mean(inner), expected_f(inner), cv::NORM_L1) /
                              (static_cast<double>(inner.area()) * 3);
    EXPECT_LT(mean_error, 0.5) << scene.name;
    // The 8-bit result is the mean truncated, as the job writes it.
    cv::Mat truncated;
    mean.convertTo(truncated, CV_8U);
    EXPECT_LE(cv::norm(stacker.result(), truncated, cv::NORM_INF), 1.0);
}

INSTANTIATE_TEST_SUITE_P(LiveStack, LiveStackScenes, ::testing::ValuesIn(scenes()),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                             return info.param.name;
                         });

// A recording that starts on a covered telescope or a flat field: nothing to register on, so
// the stack waits, and the first frame with detail starts it.
TEST(LiveStack, BlackOrFlatFirstFramesAreWaitedOut) {
    const Scene stars = scenes()[0];
    LiveStacker stacker(AlignMode::Automatic);
    cv::Mat black(kSize, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::Mat noisy_black = black.clone();
    cv::randn(noisy_black, cv::Scalar::all(6), cv::Scalar::all(2));
    const cv::Mat flat(kSize, CV_8UC3, cv::Scalar(128, 128, 128));
    EXPECT_EQ(stacker.add(black), Outcome::Waiting);
    EXPECT_EQ(stacker.add(noisy_black), Outcome::Waiting);
    EXPECT_EQ(stacker.add(flat), Outcome::Waiting);
    EXPECT_FALSE(stacker.has_reference());
    EXPECT_TRUE(stacker.mean().empty());
    EXPECT_EQ(stacker.stacked(), 0);

    EXPECT_EQ(stacker.add(stars.frame(cv::Matx33d::eye(), 1)), Outcome::Reference);
    EXPECT_EQ(stacker.add(stars.frame(shift(2, 1), 2)), Outcome::Stacked);
    EXPECT_EQ(stacker.stacked(), 2);
}

// A frame no estimator can place (the telescope covered mid-recording) is counted and left out:
// the mean stays what it was.
TEST(LiveStack, FramesThatCannotBeAlignedAreLeftOut) {
    const Scene stars = scenes()[0];
    LiveStacker stacker(AlignMode::Features);
    ASSERT_EQ(stacker.add(stars.frame(cv::Matx33d::eye(), 1)), Outcome::Reference);
    ASSERT_EQ(stacker.add(stars.frame(shift(1.5, -2.5), 2)), Outcome::Stacked);
    const cv::Mat before = stacker.mean().clone();
    EXPECT_EQ(stacker.add(cv::Mat(kSize, CV_8UC3, cv::Scalar(0, 0, 0))), Outcome::NotAligned);
    EXPECT_EQ(stacker.add(cv::Mat()), Outcome::NotAligned);
    EXPECT_EQ(stacker.stacked(), 2);
    EXPECT_EQ(stacker.not_aligned(), 2);
    EXPECT_EQ(cv::norm(stacker.mean(), before, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace nightcomb
