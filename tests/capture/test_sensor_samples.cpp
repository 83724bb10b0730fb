// A colour picture as a sensor of each format samples it: grey, the four Bayer patterns, and
// 16-bit samples reaching the significant bits.

#include "capture/SensorSamples.h"

#include <gtest/gtest.h>

namespace nightcomb {
namespace {

// Blue 10, green 20, red 30 everywhere, so each sample names its colour.
cv::Mat flat_colour() {
    return cv::Mat(4, 6, CV_8UC3, cv::Scalar(10, 20, 30));
}

struct PatternCase {
    const char* name;
    SensorLayout layout;
    int top_left[4];  // the 2x2 block's samples, row by row
};

TEST(SensorSamples, EachBayerPatternPutsItsColoursWhereItsNameSays) {
    const std::vector<PatternCase> cases = {
        {"RGGB", SensorLayout::BayerRGGB, {30, 20, 20, 10}},
        {"GRBG", SensorLayout::BayerGRBG, {20, 30, 10, 20}},
        {"GBRG", SensorLayout::BayerGBRG, {20, 10, 30, 20}},
        {"BGGR", SensorLayout::BayerBGGR, {10, 20, 20, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat samples = sensor_samples(flat_colour(), {c.layout, 8});
        ASSERT_EQ(samples.type(), CV_8UC1);
        ASSERT_EQ(samples.size(), cv::Size(6, 4));
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                EXPECT_EQ(samples.at<unsigned char>(y, x), c.top_left[(y % 2) * 2 + x % 2])
                    << y << "," << x;
            }
        }
    }
}

struct DepthCase {
    const char* name;
    SensorFormat format;
    int type;
    int white;  // what 255 becomes
};

TEST(SensorSamples, DepthFollowsTheSignificantBits) {
    const std::vector<DepthCase> cases = {
        {"mono 8", {SensorLayout::Mono, 8}, CV_8UC1, 255},
        {"mono 16", {SensorLayout::Mono, 16}, CV_16UC1, 65535},
        {"mono 12 in 16-bit samples", {SensorLayout::Mono, 12}, CV_16UC1, 4095},
        {"RGGB 16", {SensorLayout::BayerRGGB, 16}, CV_16UC1, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat samples =
            sensor_samples(cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(255)), c.format);
        ASSERT_EQ(samples.type(), c.type);
        double top = 0.0;
        cv::minMaxLoc(samples, nullptr, &top);
        EXPECT_EQ(top, c.white);
    }
}

TEST(SensorSamples, ColourFramesPassUnchangedAndMonoIsTheirGrey) {
    const cv::Mat colour = flat_colour();
    const cv::Mat same = sensor_samples(colour, SensorFormat{});
    EXPECT_EQ(same.data, colour.data);
    const cv::Mat grey = sensor_samples(colour, {SensorLayout::Mono, 8});
    // 0.114 B + 0.587 G + 0.299 R
    EXPECT_EQ(grey.at<unsigned char>(0, 0), 22);
}

}  // namespace
}  // namespace nightcomb
