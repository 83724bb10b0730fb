// How far a frame reaches in the camera's own data, per channel: frames with a known number of
// samples at the top value and a known brightest sample, at 8 and 16 bits, BGR, mono and Bayer.

#include "capture/FrameLevels.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace nightcomb {
namespace {

struct Expected {
    char colour;
    double clipped;
    double brightest;
};

struct LevelsCase {
    const char* name;
    cv::Mat image;
    SensorFormat format;
    std::vector<Expected> channels;
};

// A 10 x 10 BGR frame at 100 everywhere, with the given samples set.
cv::Mat bgr_frame(const std::vector<std::pair<cv::Point, cv::Vec3b>>& set) {
    cv::Mat f(10, 10, CV_8UC3, cv::Scalar::all(100));
    for (const auto& [at, value] : set) {
        f.at<cv::Vec3b>(at) = value;
    }
    return f;
}

cv::Mat mono16(int rows, int cols, int fill, const std::vector<std::pair<cv::Point, int>>& set) {
    cv::Mat f(rows, cols, CV_16UC1, cv::Scalar(fill));
    for (const auto& [at, value] : set) {
        f.at<std::uint16_t>(at) = static_cast<std::uint16_t>(value);
    }
    return f;
}

TEST(FrameLevels, ClippedShareAndBrightestPerChannelOfTheCamerasOwnData) {
    const SensorFormat bgr{};
    const SensorFormat mono12{SensorLayout::Mono, 12};
    const SensorFormat mono16_full{SensorLayout::Mono, 16};
    const SensorFormat mono8{SensorLayout::Mono, 8};
    const SensorFormat rggb12{SensorLayout::BayerRGGB, 12};
    const SensorFormat bggr8{SensorLayout::BayerBGGR, 8};
    // An RGGB mosaic of 4 x 4: red sites (even row, even column) 4, green 8, blue 4.
    cv::Mat rggb =
        mono16(4, 4, 1000,
               {{{0, 0}, 4095}, {{2, 2}, 2000}, {{1, 0}, 4095}, {{0, 1}, 4095}, {{3, 3}, 3071}});
    cv::Mat bggr(4, 4, CV_8UC1, cv::Scalar(10));
    bggr.at<std::uint8_t>(0, 0) = 255;  // a blue site of BGGR
    bggr.at<std::uint8_t>(1, 1) = 51;   // a red one
    // An odd-width RGGB mosaic of 3 x 3: red sites 4, green 4, blue 1.
    cv::Mat odd(3, 3, CV_8UC1, cv::Scalar(20));
    odd.at<std::uint8_t>(2, 2) = 255;  // red
    odd.at<std::uint8_t>(1, 1) = 102;  // the one blue
    const SensorFormat rggb8{SensorLayout::BayerRGGB, 8};
    const std::vector<LevelsCase> cases = {
        {"8-bit colour: one red sample of a hundred at 255, blue up to 204, green none high",
         bgr_frame({{{3, 4}, cv::Vec3b(0, 0, 255)}, {{5, 5}, cv::Vec3b(204, 0, 0)}}),
         bgr,
         {{'R', 0.01, 1.0}, {'G', 0.0, 100.0 / 255}, {'B', 0.0, 0.8}}},
        {"8-bit colour: every channel at the top everywhere",
         cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(255)),
         bgr,
         {{'R', 1.0, 1.0}, {'G', 1.0, 1.0}, {'B', 1.0, 1.0}}},
        {"16-bit mono of 12 bits: 4095 is the top, not 65535",
         mono16(10, 10, 2047, {{{1, 1}, 4095}, {{2, 1}, 4095}, {{3, 1}, 4094}}),
         mono12,
         {{0, 0.02, 1.0}}},
        {"16-bit mono of 12 bits: a stray word above 4095 counts as clipped",
         mono16(10, 10, 100, {{{1, 1}, 40000}}),
         mono12,
         {{0, 0.01, 1.0}}},
        {"16-bit mono of 16 bits: 4095 is far from the top",
         mono16(10, 10, 100, {{{1, 1}, 4095}}),
         mono16_full,
         {{0, 0.0, 4095.0 / 65535}}},
        {"8-bit mono: dark, nothing clipped",
         cv::Mat(5, 5, CV_8UC1, cv::Scalar(51)),
         mono8,
         {{0, 0.0, 0.2}}},
        {"16-bit RGGB: each colour by its own sites",
         rggb,
         rggb12,
         {{'R', 0.25, 1.0}, {'G', 2.0 / 8, 1.0}, {'B', 0.0, 3071.0 / 4095}}},
        {"8-bit BGGR: blue at the top, red at a fifth",
         bggr,
         bggr8,
         {{'R', 0.0, 0.2}, {'G', 0.0, 10.0 / 255}, {'B', 0.25, 1.0}}},
        {"8-bit RGGB of odd width: the last column counted by its own sites",
         odd,
         rggb8,
         {{'R', 0.25, 1.0}, {'G', 0.0, 20.0 / 255}, {'B', 0.0, 0.4}}},
        {"an empty frame", cv::Mat(), bgr, {}},
        {"a frame of another type than its format says", cv::Mat(4, 4, CV_8UC1), bgr, {}},
        {"a float frame", cv::Mat(4, 4, CV_32FC1, cv::Scalar(0.5)), mono8, {}},
    };
    for (const LevelsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameLevels levels = frame_levels(c.image, c.format);
        ASSERT_EQ(levels.channels.size(), c.channels.size());
        for (size_t i = 0; i < c.channels.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(levels.channels[i].colour, c.channels[i].colour);
            EXPECT_NEAR(levels.channels[i].clipped, c.channels[i].clipped, 1e-12);
            EXPECT_NEAR(levels.channels[i].brightest, c.channels[i].brightest, 1e-12);
        }
    }
}

TEST(FrameLevels, TheTopValueIsTheDepthsOrTheSignificantBits) {
    EXPECT_EQ(top_sample_value(CV_8U, 8), 255);
    EXPECT_EQ(top_sample_value(CV_8U, 12), 255);  // 8-bit data holds no more
    EXPECT_EQ(top_sample_value(CV_16U, 12), 4095);
    EXPECT_EQ(top_sample_value(CV_16U, 16), 65535);
    EXPECT_EQ(top_sample_value(CV_16U, 0), 1);  // taken within 1..16
    EXPECT_EQ(top_sample_value(CV_16U, 20), 65535);
}

}  // namespace
}  // namespace nightcomb
