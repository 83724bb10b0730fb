// The sigma-clipped average's passes on small frames: which values are left out, when another
// pass is needed, and the plain average where clipping cannot decide.

#include "stacking/combining/SigmaClipAccumulator.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace nightcomb;

namespace {

struct Clipped {
    double mean = 0.0;
    int passes = 0;
    long long clipped = 0;
};

// Stacks one-pixel frames of the given grey values as a job would: every pass folds every frame.
Clipped clip(const std::vector<int>& values, double kappa, int type = CV_8UC3) {
    SigmaClipAccumulator acc(cv::Size(1, 1), kappa);
    const auto fold_all = [&] {
        for (int v : values) {
            acc.add(cv::Mat(1, 1, type, cv::Scalar::all(v)));
        }
    };
    fold_all();
    while (acc.next_pass_needed()) {
        acc.start_next_pass();
        fold_all();
    }
    Clipped r;
    r.mean = acc.mean().at<cv::Vec3d>(0, 0)[0];
    r.passes = acc.pass();
    r.clipped = acc.clipped();
    return r;
}

}  // namespace

TEST(SigmaClip, TableOfCases) {
    std::vector<int> nineteen_and_one(19, 100);
    for (int k = 0; k < 19; ++k) {
        nineteen_and_one[static_cast<size_t>(k)] = 98 + k % 5;  // 98..102
    }
    nineteen_and_one.push_back(250);
    double quiet = 0.0;
    for (int k = 0; k < 19; ++k) {
        quiet += nineteen_and_one[static_cast<size_t>(k)] / 19.0;
    }
    const struct {
        const char* name;
        std::vector<int> values;
        double kappa;
        int type;
        double mean;
        int passes;
        long long clipped;  // per channel
    } cases[] = {
        {"two frames: the plain average", {10, 200}, 2.5, CV_8UC3, 105.0, 1, 0},
        {"all equal: one pass", {50, 50, 50, 50}, 2.5, CV_8UC3, 50.0, 1, 0},
        {"nothing far out: one pass", {10, 11, 12, 13, 14}, 2.5, CV_8UC3, 12.0, 1, 0},
        {"one outlier of twenty is left out", nineteen_and_one, 2.5, CV_8UC3, quiet, 2, 1},
        {"16-bit values alike",
         {25700, 25957, 64250, 25700, 25957, 25700, 25957, 25700, 25957, 25700, 25957},
         2.5,
         CV_16UC3,
         (5 * 25700 + 5 * 25957) / 10.0,
         2,
         1},
        {"a wide kappa keeps everything", nineteen_and_one, 100.0, CV_8UC3, (quiet * 19 + 250) / 20,
         1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Clipped r = clip(c.values, c.kappa, c.type);
        EXPECT_NEAR(r.mean, c.mean, 1e-9);
        EXPECT_EQ(r.passes, c.passes);
        EXPECT_EQ(r.clipped, 3 * c.clipped);
    }
}

// However the clipping wanders, a stack reads its frames at most three times.
TEST(SigmaClip, AtMostThreePasses) {
    const Clipped r = clip({0, 0, 0, 10, 10, 10, 20, 20, 40, 80, 160, 255}, 0.5);
    EXPECT_LE(r.passes, SigmaClipAccumulator::MAX_PASSES);
    EXPECT_GE(r.passes, 2);
}

// Channels and pixels are clipped each on its own.
TEST(SigmaClip, EachPixelAndChannelOnItsOwn) {
    SigmaClipAccumulator acc(cv::Size(2, 1), 2.0);
    std::vector<cv::Mat> frames;
    for (int k = 0; k < 10; ++k) {
        cv::Mat f(1, 2, CV_8UC3, cv::Scalar(100, 100, 100));
        if (k == 3) {
            f.at<cv::Vec3b>(0, 1)[2] = 250;  // only the red of the second pixel
        }
        frames.push_back(f);
    }
    for (const cv::Mat& f : frames) {
        acc.add(f);
    }
    while (acc.next_pass_needed()) {
        acc.start_next_pass();
        for (const cv::Mat& f : frames) {
            acc.add(f);
        }
    }
    const cv::Mat mean = acc.mean();
    EXPECT_EQ(mean.at<cv::Vec3d>(0, 0), cv::Vec3d(100, 100, 100));
    EXPECT_EQ(mean.at<cv::Vec3d>(0, 1), cv::Vec3d(100, 100, 100));
    EXPECT_EQ(acc.clipped(), 1);
}
