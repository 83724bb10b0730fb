// The histogram picture drawn from a frame, checked pixel by pixel against pictures built here.

#include "ui/HistogramImage.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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

// Paints the clipping mark of a frame channel (0 blue, 1 green, 2 red): the top four rows of its
// eight columns at the right end.
void paint_mark(cv::Mat& image, int channel, const Rgb& colour) {
    for (int row = 0; row < 4; ++row) {
        for (int x = 232 + 8 * channel; x < 240 + 8 * channel; ++x) {
            image.at<Rgb>(row, x) = colour;
        }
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
    const int values[3] = {c.blue, c.green, c.red};
    const Rgb colours[3] = {BLUE_BAR, GREEN_BAR, RED_BAR};
    for (int ch = 0; ch < 3; ++ch) {
        if (values[ch] == 255) {
            paint_mark(want, ch, colours[ch]);  // every pixel of the channel is clipped
        }
    }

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
            } else {
                paint_mark(want, ch, colours[ch]);  // one pixel in 256 at 255 is over 0.1 %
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

TEST(Histogram, TopFiveRowsStayBlackWithoutClipping) {
    cv::Mat frame(64, 64, CV_8UC3);
    cv::randu(frame, 0, 255);  // 0..254: nothing clipped
    const cv::Mat got = histogram_image(frame);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 256; ++c) {
            ASSERT_EQ(got.at<Rgb>(r, c), BLACK) << "row " << r << " col " << c;
        }
    }
}

// A channel is marked when more than 0.1 % of its pixels are at 255: the share just above and
// just below the line, in each channel on its own.
TEST(Histogram, ClippedChannelsAreMarked) {
    struct Case {
        const char* name;
        int channel;
        int clipped_pixels;  // of 10000
        bool marked;
    };
    const Case cases[] = {
        {"blue_over", 0, 11, true},    {"green_over", 1, 11, true}, {"red_over", 2, 11, true},
        {"red_at_line", 2, 10, false}, {"none", 1, 0, false},
    };
    const Rgb colours[3] = {BLUE_BAR, GREEN_BAR, RED_BAR};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat frame(100, 100, CV_8UC3, cv::Scalar(40, 40, 40));
        for (int i = 0; i < c.clipped_pixels; ++i) {
            frame.at<cv::Vec3b>(i / 100, i % 100)[c.channel] = 255;
        }
        const cv::Mat got = histogram_image(frame);
        for (int ch = 0; ch < 3; ++ch) {
            const bool want_mark = c.marked && ch == c.channel;
            EXPECT_EQ(got.at<Rgb>(0, 232 + 8 * ch), want_mark ? colours[ch] : BLACK) << ch;
        }
    }
}

// A planet on black: the disc's few pixels vanish beside the sky's bar on a linear count axis
// and show on a logarithmic one.
TEST(Histogram, LogarithmicCountsShowTheSmallBesideTheLarge) {
    cv::Mat frame(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::circle(frame, cv::Point(100, 100), 5, cv::Scalar(180, 180, 180), cv::FILLED);
    const auto bar_height = [](const cv::Mat& picture, int x) {
        int height = 0;
        for (int row = 49; row >= 0 && picture.at<Rgb>(row, x) != BLACK; --row) {
            ++height;
        }
        return height;
    };
    const cv::Mat linear = histogram_image(frame, HistogramScale::Linear);
    const cv::Mat logarithmic = histogram_image(frame, HistogramScale::Logarithmic);
    EXPECT_EQ(bar_height(linear, 0), 45);
    EXPECT_EQ(bar_height(logarithmic, 0), 45);
    EXPECT_LE(bar_height(linear, 180), 1);
    // The disc's 81 pixels beside the sky's 39919: log(82) / log(39920) of 45 rows is 18.
    EXPECT_EQ(bar_height(logarithmic, 180), 18);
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
