// The accumulators' arithmetic on one-pixel frames: exact values, including the last-bit case
// where the incremental average and a sum divided at the end truncate differently.

#include "stacking/combining/Accumulators.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace nightcomb;

namespace {

// Channels are in OpenCV's blue, green, red order. Values outside 0..255 saturate here when the
// Scalar is written to the 8-bit pixel.
cv::Mat pixel(int b, int g, int r) {
    return cv::Mat(1, 1, CV_8UC3, cv::Scalar(b, g, r));
}

// Folds the frames in the order given and reads back the single pixel. The list must hold at least
// one frame, since front() on an empty vector is undefined.
cv::Vec3b stack(StackMethod method, const std::vector<cv::Mat>& frames) {
    cv::Mat acc = start_accumulator(method, frames.front());
    // The first frame is already in the accumulator, so the count passed for each later frame
    // includes that frame: 2 for the second, 3 for the third.
    int count = 1;
    for (size_t k = 1; k < frames.size(); ++k) {
        ++count;
        accumulate(method, acc, frames[k], count);
    }
    return accumulator_to_frame(acc).at<cv::Vec3b>(0, 0);
}

// The order of frames matters for the average and the median, whose result depends on the running
// value at each step.
struct Case {
    std::string name;
    StackMethod method;
    std::vector<cv::Vec3b> frames;
    cv::Vec3b expected;
};

// Keep v within 0..255: the conversion to uchar wraps instead of saturating as pixel does.
cv::Vec3b grey(int v) {
    return cv::Vec3b(v, v, v);
}

}  // namespace

TEST(Accumulators, TableOfCases) {
    // Running values behind some rows: the average of 10, 20, 40 goes 10, 15, 23.33 and truncates
    // to 23. The median moves one level towards each frame, so 100 followed by four 200s climbs to
    // 104, while 100, 200, 0 goes up to 101 and back to 100.
    const std::vector<Case> cases = {
        {"average 100,101 truncates 100.5",
         StackMethod::Average,
         {grey(100), grey(101)},
         grey(100)},
        {"average 10,20,40 -> 23", StackMethod::Average, {grey(10), grey(20), grey(40)}, grey(23)},
        {"average last-bit case is 119 not 120",
         StackMethod::Average,
         {grey(147), grey(137), grey(74), grey(105), grey(238), grey(19)},
         grey(119)},
        {"average 0,255 has no 8-bit wrap", StackMethod::Average, {grey(0), grey(255)}, grey(127)},
        {"average 255,0 has no 8-bit saturation",
         StackMethod::Average,
         {grey(255), grey(0)},
         grey(127)},
        {"median 100 then four 200 -> 104",
         StackMethod::Median,
         {grey(100), grey(200), grey(200), grey(200), grey(200)},
         grey(104)},
        {"median 100, 200, 0 -> 100",
         StackMethod::Median,
         {grey(100), grey(200), grey(0)},
         grey(100)},
        {"median equal value stays", StackMethod::Median, {grey(7), grey(7)}, grey(7)},
        {"median never leaves 0..255", StackMethod::Median, {grey(0), grey(0), grey(0)}, grey(0)},
        {"maximum per channel",
         StackMethod::Maximum,
         {cv::Vec3b(10, 200, 30), cv::Vec3b(50, 100, 60)},
         cv::Vec3b(50, 200, 60)},
        {"maximum black frame never raises", StackMethod::Maximum, {grey(9), grey(0)}, grey(9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Mat> frames;
        for (const cv::Vec3b& v : c.frames) {
            frames.push_back(pixel(v[0], v[1], v[2]));
        }
        EXPECT_EQ(stack(c.method, frames), c.expected);
    }
}

// Pins the formula: the same frames divided once at the end would give 120.
TEST(Accumulators, IncrementalAverageIsNotSumOverCount) {
    cv::Mat acc = start_accumulator(StackMethod::Average, pixel(147, 147, 147));
    const int values[] = {137, 74, 105, 238, 19};
    int count = 1;
    for (int v : values) {
        accumulate_average(acc, pixel(v, v, v), ++count);
    }
    // EXPECT_EQ compares doubles exactly. This is the double just below 120, so reordering the
    // arithmetic in accumulate_average can break the test even when the result is mathematically
    // equal.
    EXPECT_EQ(acc.at<cv::Vec3d>(0, 0)[0], 119.99999999999999);
    EXPECT_EQ((147 + 137 + 74 + 105 + 238 + 19) / 6.0, 120.0);
}

// Fractions are dropped, not rounded: 127.9 gives 127 and 254.999 gives 254, where OpenCV's own
// convertTo would round up. Out-of-range values clip, -3 to 0 and 300 to 255.
TEST(Accumulators, ResultTruncatesAndClips) {
    cv::Mat acc(1, 2, CV_64FC3);
    acc.at<cv::Vec3d>(0, 0) = cv::Vec3d(127.9, -3.0, 300.0);
    acc.at<cv::Vec3d>(0, 1) = cv::Vec3d(0.999, 254.999, 255.0);
    const cv::Mat out = accumulator_to_frame(acc);
    EXPECT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(127, 0, 255));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(0, 254, 255));
}

// Average and median accumulate in double, while maximum stays in the frame's own 8-bit type.
TEST(Accumulators, StartValues) {
    const cv::Mat base = pixel(1, 2, 3);
    EXPECT_EQ(start_accumulator(StackMethod::Average, base).type(), CV_64FC3);
    EXPECT_EQ(start_accumulator(StackMethod::Median, base).type(), CV_64FC3);
    const cv::Mat max_acc = start_accumulator(StackMethod::Maximum, base);
    EXPECT_EQ(max_acc.type(), CV_8UC3);
    EXPECT_NE(max_acc.data, base.data);  // a copy: accumulating must not write into the base frame
}

// 16-bit frames of 8-bit values times 257 fold to the 8-bit accumulator times 257 for every
// method (the median steps 257 at a time), and the float result keeps what truncation drops.
TEST(Accumulators, SixteenBitFramesFoldAsEightBitTimes257) {
    const std::vector<int> values = {147, 137, 74, 105, 238, 19, 200};
    for (StackMethod method : {StackMethod::Average, StackMethod::Maximum, StackMethod::Median}) {
        SCOPED_TRACE(static_cast<int>(method));
        std::vector<cv::Mat> eight;
        std::vector<cv::Mat> sixteen;
        for (int v : values) {
            // Three different sequences, one per channel, so a mix-up between channels would show.
            eight.push_back(pixel(v, v / 2, 255 - v));
            sixteen.emplace_back();
            // 255 times 257 is 65535, so the scaling fills the 16-bit range without saturating.
            eight.back().convertTo(sixteen.back(), CV_16UC3, 257.0);
        }
        cv::Mat acc8 = start_accumulator(method, eight.front());
        cv::Mat acc16 = start_accumulator(method, sixteen.front());
        for (size_t k = 1; k < values.size(); ++k) {
            accumulate(method, acc8, eight[k], static_cast<int>(k) + 1);
            accumulate(method, acc16, sixteen[k], static_cast<int>(k) + 1);
        }
        const cv::Mat f8 = accumulator_to_float(acc8, 1.0);
        // Dividing by 257 brings the 16-bit result back to the 8-bit scale for comparison.
        const cv::Mat f16 = accumulator_to_float(acc16, 1.0 / 257.0);
        ASSERT_EQ(f16.type(), CV_32FC3);
        // The tolerance covers float rounding in the worst channel; a dropped fraction such as
        // 0.33 would exceed it.
        EXPECT_LT(cv::norm(f8, f16, cv::NORM_INF), 1e-3);
    }
}

TEST(Accumulators, SixteenBitMedianNeverStepsPastTheFrame) {
    cv::Mat acc =
        start_accumulator(StackMethod::Median, cv::Mat(1, 1, CV_16UC3, cv::Scalar::all(1000)));
    accumulate_median(acc, cv::Mat(1, 1, CV_16UC3, cv::Scalar::all(1100)));
    // The gap of 100 is smaller than the 16-bit step of 257, so the value lands on the frame
    // instead of overshooting to 1257.
    EXPECT_EQ(acc.at<cv::Vec3d>(0, 0)[0], 1100.0);
    accumulate_median(acc, cv::Mat(1, 1, CV_16UC3, cv::Scalar::all(5000)));
    // Here the gap is larger than a step, so the full step applies: 1100 + 257 = 1357.
    EXPECT_EQ(acc.at<cv::Vec3d>(0, 0)[0], 1357.0);
}
