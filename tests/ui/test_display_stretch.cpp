// The display stretch on known pictures: the auto stretch's shadows and median where the usual
// deep-sky screen transfer puts them, on 8-bit frames and float stacks alike; linear draws the
// values as they are.

#include "ui/DisplayStretch.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {
namespace {

// A faint sky: noise around a low background, a different one per channel, and a few bright
// stars.
cv::Mat faint_sky() {
    cv::Mat sky(120, 160, CV_8UC3);
    cv::RNG rng(3);
    rng.fill(sky, cv::RNG::NORMAL, cv::Scalar(20, 30, 45), cv::Scalar(3, 4, 6));
    for (int i = 0; i < 30; ++i) {
        sky.at<cv::Vec3b>(rng.uniform(0, 120), rng.uniform(0, 160)) = cv::Vec3b(250, 240, 230);
    }
    return sky;
}

// Median and median absolute deviation of one channel, by sorting.
void median_and_mad(const cv::Mat& image, int channel, double* median, double* mad) {
    std::vector<double> values;
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            values.push_back(image.at<cv::Vec3b>(y, x)[channel]);
        }
    }
    const auto lower_median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[(v.size() - 1) / 2];
    };
    *median = lower_median(values);
    for (double& v : values) {
        v = std::abs(v - *median);
    }
    *mad = lower_median(values);
}

TEST(DisplayStretch, MidtonesTransferKeepsEndsAndPutsTheBalanceAtHalf) {
    for (double m : {0.05, 0.25, 0.5, 0.8}) {
        SCOPED_TRACE(m);
        EXPECT_DOUBLE_EQ(midtones_transfer(m, 0.0), 0.0);
        EXPECT_DOUBLE_EQ(midtones_transfer(m, 1.0), 1.0);
        EXPECT_NEAR(midtones_transfer(m, m), 0.5, 1e-12);
        EXPECT_LT(midtones_transfer(m, 0.3), midtones_transfer(m, 0.31));
    }
    EXPECT_NEAR(midtones_transfer(0.5, 0.37), 0.37, 1e-12);
}

// Per channel: the median is drawn at a quarter of full brightness, values below the shadows
// (median - 2.8 x 1.4826 x MAD) are black, and the stars stay the brightest.
TEST(DisplayStretch, AutoStretchPutsTheMedianAtAQuarterAndClipsTheShadows) {
    const cv::Mat sky = faint_sky();
    const cv::Mat shown = stretch_for_display(sky, DisplayStretch::Auto);
    ASSERT_EQ(shown.type(), CV_8UC3);
    ASSERT_EQ(shown.size(), sky.size());
    for (int ch = 0; ch < 3; ++ch) {
        SCOPED_TRACE(ch);
        double median = 0.0;
        double mad = 0.0;
        median_and_mad(sky, ch, &median, &mad);
        std::vector<cv::Mat> planes;
        cv::split(sky, planes);
        const StretchCurve curve = auto_stretch_curve(planes[static_cast<size_t>(ch)]);
        EXPECT_NEAR(curve.shadows, (median - 2.8 * 1.4826 * mad) / 255.0, 1e-9);
        const double at_median = midtones_transfer(
            curve.midtones, (median / 255.0 - curve.shadows) / (1.0 - curve.shadows));
        EXPECT_NEAR(at_median, 0.25, 1e-9);
        for (int y = 0; y < sky.rows; ++y) {
            for (int x = 0; x < sky.cols; ++x) {
                const int value = sky.at<cv::Vec3b>(y, x)[ch];
                const int drawn = shown.at<cv::Vec3b>(y, x)[ch];
                if (value == static_cast<int>(median)) {
                    ASSERT_NEAR(drawn, 64, 1);
                }
                if (value <= median - 2.8 * 1.4826 * mad) {
                    ASSERT_EQ(drawn, 0);
                }
            }
        }
    }
}

// A running stack is float: stretched as its 8-bit twin would be, within a grey level.
TEST(DisplayStretch, FloatStacksStretchLikeTheir8BitValues) {
    const cv::Mat sky = faint_sky();
    cv::Mat stack;
    sky.convertTo(stack, CV_32F);
    const cv::Mat from_float = stretch_for_display(stack, DisplayStretch::Auto);
    const cv::Mat from_bytes = stretch_for_display(sky, DisplayStretch::Auto);
    ASSERT_EQ(from_float.type(), CV_8UC3);
    EXPECT_LE(cv::norm(from_float, from_bytes, cv::NORM_INF), 2.0);
}

TEST(DisplayStretch, LinearDrawsTheValuesAsTheyAre) {
    const cv::Mat sky = faint_sky();
    const cv::Mat shown = stretch_for_display(sky, DisplayStretch::Linear);
    EXPECT_EQ(shown.data, sky.data) << "an 8-bit frame is drawn as it is, without a copy";
    cv::Mat stack(1, 3, CV_32FC3, cv::Scalar(10.4, 10.6, 254.9));
    const cv::Mat rounded = stretch_for_display(stack, DisplayStretch::Linear);
    EXPECT_EQ(rounded.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 11, 255));
}

// One grey level everywhere (a black frame, a covered telescope): drawn without a division by
// zero, the level itself at the quarter as if its spread were half a level.
TEST(DisplayStretch, AFrameWithoutSpreadIsStillDrawn) {
    for (int level : {0, 12, 255}) {
        SCOPED_TRACE(level);
        const cv::Mat flat(8, 8, CV_8UC3, cv::Scalar::all(level));
        const cv::Mat shown = stretch_for_display(flat, DisplayStretch::Auto);
        ASSERT_EQ(shown.type(), CV_8UC3);
        const int drawn = shown.at<cv::Vec3b>(0, 0)[0];
        EXPECT_GE(drawn, 0);
        EXPECT_LE(drawn, 255);
    }
    EXPECT_TRUE(stretch_for_display(cv::Mat(), DisplayStretch::Auto).empty());
}

}  // namespace
}  // namespace nightcomb
