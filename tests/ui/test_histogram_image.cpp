// The histogram picture drawn from a frame, checked pixel by pixel against pictures built here.

#include "ui/HistogramImage.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace nightcomb {
namespace {

using Rgb = cv::Vec3b;
const Rgb BLUE_BAR(60, 60, 255);
const Rgb GREEN_BAR(60, 255, 60);
const Rgb RED_BAR(255, 60, 60);
const Rgb BLACK(0, 0, 0);

// Paints a bar of the given height on the bottom edge of column x.
void paint_bar(cv::Mat& image, int x, int height, const Rgb& colour) {
    for (int row = 50 - height; row < 50; ++row) {
        image.at<Rgb>(row, x) = colour;
    }
}

// Index of the first pixel where two pictures differ, for a readable failure.
std::string first_difference(const cv::Mat& got, const cv::Mat& want) {
    for (int r = 0; r < want.rows; ++r) {
        for (int c = 0; c < want.cols; ++c) {
            if (got.at<Rgb>(r, c) != want.at<Rgb>(r, c)) {
                const Rgb g = got.at<Rgb>(r, c);
                const Rgb w = want.at<Rgb>(r, c);
                return "row " + std::to_string(r) + " col " + std::to_string(c) + ": got (" +
                       std::to_string(g[0]) + "," + std::to_string(g[1]) + "," +
                       std::to_string(g[2]) + ") want (" + std::to_string(w[0]) + "," +
                       std::to_string(w[1]) + "," + std::to_string(w[2]) + ")";
            }
        }
    }
    return "";
}

struct UniformCase {
    const char* name;
    int blue, green, red;  // the frame's colour
};

class UniformFrame : public ::testing::TestWithParam<UniformCase> {};

TEST_P(UniformFrame, OneFullBarPerChannelLaterChannelsOnTop) {
    const UniformCase& c = GetParam();
    const cv::Mat frame(30, 40, CV_8UC3, cv::Scalar(c.blue, c.green, c.red));

    cv::Mat want = cv::Mat::zeros(50, 256, CV_8UC3);
    paint_bar(want, c.blue, 45, BLUE_BAR);
    paint_bar(want, c.green, 45, GREEN_BAR);
    paint_bar(want, c.red, 45, RED_BAR);

    const cv::Mat got = histogram_image(frame);
    ASSERT_EQ(got.rows, 50);
    ASSERT_EQ(got.cols, 256);
    ASSERT_EQ(got.type(), CV_8UC3);
    EXPECT_EQ(first_difference(got, want), "");
}

INSTANTIATE_TEST_SUITE_P(Histogram, UniformFrame,
                         ::testing::Values(UniformCase{"distinct", 10, 100, 200},
                                           UniformCase{"all_equal", 50, 50, 50},
                                           UniformCase{"blue_under_green", 30, 30, 220},
                                           UniformCase{"edges", 0, 255, 0}),
                         [](const ::testing::TestParamInfo<UniformCase>& info) {
                             return info.param.name;
                         });

// A channel whose 256 values occur equally often: min and max count agree, so nothing is drawn
// for it (a scaling that divided by the spread would fill every column instead).
TEST(Histogram, EquallyFrequentValuesDrawNoBars) {
    struct Case {
        const char* name;
        bool flat[3];  // per frame channel (blue, green, red): all 256 values once
    };
    const Case cases[] = {
        {"all_channels_flat", {true, true, true}},
        {"only_blue_flat", {true, false, false}},
        {"only_red_flat", {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat frame(16, 16, CV_8UC3);
        for (int i = 0; i < 256; ++i) {
            cv::Vec3b& px = frame.at<cv::Vec3b>(i / 16, i % 16);
            for (int ch = 0; ch < 3; ++ch) {
                px[ch] = c.flat[ch] ? static_cast<uchar>(i) : static_cast<uchar>(77 + ch);
            }
        }
        cv::Mat want = cv::Mat::zeros(50, 256, CV_8UC3);
        const Rgb colours[3] = {BLUE_BAR, GREEN_BAR, RED_BAR};
        for (int ch = 0; ch < 3; ++ch) {
            if (!c.flat[ch]) {
                paint_bar(want, 77 + ch, 45, colours[ch]);
            }
        }
        EXPECT_EQ(first_difference(histogram_image(frame), want), "");
    }
}

// Pins truncation: a bin with half the largest count is 22.5 high and must draw 22 rows, not 23.
TEST(Histogram, BarHeightsAreScaledAndTruncated) {
    cv::Mat frame(1, 3, CV_8UC3, cv::Scalar(10, 10, 10));
    frame.at<cv::Vec3b>(0, 2) = cv::Vec3b(20, 20, 20);

    cv::Mat want = cv::Mat::zeros(50, 256, CV_8UC3);
    paint_bar(want, 10, 45, RED_BAR);
    paint_bar(want, 20, 22, RED_BAR);
    EXPECT_EQ(first_difference(histogram_image(frame), want), "");
}

TEST(Histogram, TopFiveRowsStayBlack) {
    cv::Mat frame(64, 64, CV_8UC3);
    cv::randu(frame, 0, 256);
    const cv::Mat got = histogram_image(frame);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 256; ++c) {
            ASSERT_EQ(got.at<Rgb>(r, c), BLACK) << "row " << r << " col " << c;
        }
    }
}

TEST(Histogram, EmptyFrameGivesEmptyPicture) {
    EXPECT_TRUE(histogram_image(cv::Mat()).empty());
}

TEST(Histogram, BlankPictureIsBlack) {
    const cv::Mat blank = blank_histogram_image();
    ASSERT_EQ(blank.size(), cv::Size(256, 50));
    EXPECT_EQ(cv::countNonZero(blank.reshape(1)), 0);
}

}  // namespace
}  // namespace nightcomb
