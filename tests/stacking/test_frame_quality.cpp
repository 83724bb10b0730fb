// The sharpness score against frames of known blur, and the choice of the frames to keep.

#include "fixtures/PlanetScene.h"
#include "fixtures/RankCorrelation.h"
#include "fixtures/Seeing.h"
#include "fixtures/SurfaceScene.h"
#include "stacking/quality/FrameQuality.h"
#include "stacking/quality/FrameScores.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::synthetic;

namespace {

// The planet in planet_view sits at (160, 120), the middle of this size, so the two have to change
// together.
const cv::Size kSize(320, 240);

cv::Mat grey(const cv::Mat& bgr) {
    cv::Mat g;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    return g;
}

// Homogeneous translation: a point (px, py) maps to (px + x, py + y).
cv::Matx33d shift(double x, double y) {
    return cv::Matx33d(1, 0, x, 0, 1, y, 0, 0, 1);
}

cv::Mat planet_view(const cv::Matx33d& m) {
    return render_planet(kSize, Planet{{160.0, 120.0}, 70.0, 8.0, 210.0}, m);
}

}  // namespace

// Frames blurred by known amounts, at realistic noise and at different positions, come out in
// the order of their blur, on a planet and on a surface filling the frame.
TEST(FrameSharpness, OrdersFramesByKnownBlur) {
    const SurfaceScene surface(kSize, 4);
    struct Case {
        std::string name;
        std::function<cv::Mat(const cv::Matx33d&)> render;
    };
    // The surface lambda holds a reference, so the scene has to outlive this list; both are locals
    // of the same test.
    const std::vector<Case> cases = {
        {"planet", planet_view},
        {"surface", [&surface](const cv::Matx33d& m) { return surface.view(m); }},
    };
    // Rising blur, so each score must be strictly below the one before. The shifts run from (-25,
    // 5) at k = 0 to (29, -13) at k = 6.
    const std::vector<double> blurs = {0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 5.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> scores;
        for (size_t k = 0; k < blurs.size(); ++k) {
            // Each frame somewhere else: the score must not care where the object sits.
            const cv::Mat f = seeing_and_sensor(c.render(shift(9.0 * k - 25.0, 5.0 - 3.0 * k)),
                                                blurs[k], 3.0, static_cast<std::uint32_t>(k + 1));
            scores.push_back(frame_sharpness(grey(f)));
            if (k > 0) {
                EXPECT_LT(scores[k], scores[k - 1]) << "blur " << blurs[k];
            }
        }

        // Random seeing over a longer recording: the ranks follow the true blur.
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> blur(0.5, 5.0);
        std::uniform_real_distribution<double> move(-15.0, 15.0);
        std::vector<double> score;
        std::vector<double> sharpness;
        for (int k = 0; k < 24; ++k) {
            const double sigma = blur(rng);
            const cv::Mat f = seeing_and_sensor(c.render(shift(move(rng), move(rng))), sigma, 3.0,
                                                static_cast<std::uint32_t>(100 + k));
            score.push_back(frame_sharpness(grey(f)));
            // Negated so that sharper frames have larger values: a good score then correlates
            // positively, near 1, instead of near -1.
            sharpness.push_back(-sigma);
        }
        // Not 1.0, because random blurs can lie so close together that noise swaps their ranks.
        EXPECT_GE(rank_correlation(score, sharpness), 0.9);
    }
}

TEST(FrameSharpness, IndependentOfExposureAndSafeOnEmptyFrames) {
    const cv::Mat bright = seeing_and_sensor(planet_view(cv::Matx33d::eye()), 1.5, 0.0, 1);
    cv::Mat dim;
    // Type -1 keeps the source depth, so halved values are rounded again; the ratio below is
    // therefore only held to within 0.1 of 1.
    bright.convertTo(dim, -1, 0.5);
    const double a = frame_sharpness(grey(bright));
    const double b = frame_sharpness(grey(dim));
    EXPECT_NEAR(b / a, 1.0, 0.1);

    // A frame without detail must score exactly 0 at either end of the range. A NaN from dividing
    // by zero brightness would fail too, as NaN equals nothing.
    for (const double level : {0.0, 255.0}) {
        const cv::Mat flat(kSize, CV_8UC1, cv::Scalar(level));
        EXPECT_EQ(frame_sharpness(flat), 0.0);
    }
    EXPECT_EQ(frame_sharpness(cv::Mat(2, 2, CV_8UC1, cv::Scalar(9))), 0.0);
}

TEST(BestFrames, KeepsTheSharpestWithTiesInRecordedOrder) {
    // NaN stands for a frame that could not be read. It compares false with everything, so it has
    // to be kept out of an ordinary sort by score.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string name;
        std::vector<double> scores;
        int percent;
        // Frame indices, best score first rather than in recorded order: scores {3, 1, 2, 5} at 50
        // percent keep two frames, 3 and then 0.
        std::vector<int> kept;
    };
    // The share is cut to whole frames but never below one if a frame is readable: 1 percent of
    // 250 is 2.5 and keeps 2, 10 percent of 3 is 0.3 and keeps 1.
    const std::vector<Case> cases = {
        {"all", {3, 1, 2}, 100, {0, 2, 1}},
        {"best half", {3, 1, 2, 5}, 50, {3, 0}},
        {"fewer frames than one step keeps the sharpest", {1, 4, 2}, 10, {1}},
        {"ties by recorded order", {2, 2, 2, 2}, 50, {0, 1}},
        {"tie at the cut", {1, 3, 2, 3}, 25, {1}},
        {"unreadable frames never kept", {nan, 1, nan, 2}, 100, {3, 1}},
        {"nothing readable", {nan, nan}, 100, {}},
        {"one percent of 250", std::vector<double>(250, 1.0), 1, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(best_frames(c.scores, c.percent), c.kept);
    }
    EXPECT_EQ(kept_count(1000, 30), 300);
    EXPECT_EQ(kept_count(5, 10), 1);
    EXPECT_EQ(kept_count(7, 100), 7);
}

TEST(FrameSelection, RanksSummaryAndCsv) {
    FrameSelection s;
    s.frames.resize(4);
    s.frames[0].score = 0.5;
    s.frames[0].kept = true;
    s.frames[0].fate = FrameFate::Planet;
    // The score stays at its default, which has to count as no score: the frame gets rank 0 and an
    // empty CSV field.
    s.frames[1].fate = FrameFate::Unreadable;
    s.frames[2].score = 2.0;
    s.frames[2].kept = true;
    s.frames[2].fate = FrameFate::Reference;
    s.frames[3].score = 0.25;
    // Call this once scores and kept flags are set. It counts the flags and ranks by score,
    // without choosing frames: frame 3 gets rank 3 although it is not kept.
    s.finish();
    EXPECT_EQ(s.kept, 2);
    EXPECT_EQ(s.frames[2].rank, 1);
    EXPECT_EQ(s.frames[0].rank, 2);
    EXPECT_EQ(s.frames[3].rank, 3);
    EXPECT_EQ(s.frames[1].rank, 0);
    // The range spans all scored frames, so its low end, 0.25, comes from a frame that was not
    // kept.
    EXPECT_EQ(selection_summary(s), "kept 2 of 4 (score 0.25 to 2, lowest kept 0.5)");
    // Rows follow the recorded order, not the rank, and a frame whose fate was never set prints
    // "-".
    EXPECT_EQ(score_csv(s),
              "frame,score,rank,kept,alignment\n"
              "0,0.5,2,1,planet\n"
              "1,,,0,unreadable\n"
              "2,2,1,1,reference\n"
              "3,0.25,3,0,-\n");
}
