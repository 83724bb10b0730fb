// Colour adjustment and automatic white balance on small fixtures.

#include "capture/CameraThread.h"
#include "capture/ColourAdjustment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <vector>

namespace nightcomb {
namespace {

// Two rows of three pixels, with the channels in OpenCV's order of blue, green, red.
cv::Mat flat(unsigned char b, unsigned char g, unsigned char r) {
    return cv::Mat(2, 3, CV_8UC3, cv::Scalar(b, g, r));
}

// The float image pipeline the adjustment must reproduce: one pass per operation, every
// intermediate stored as a 32-bit float image.
cv::Mat reference_pipeline(const cv::Mat& frame, const std::array<float, 3>& m, bool multiply,
                           int offset) {
    cv::Mat f;
    frame.convertTo(f, CV_32FC3);
    // Counts channel values, not pixels. Walking them from row 0 relies on the matrix having no
    // gaps between rows, which holds for the one convertTo has just allocated.
    const int n = static_cast<int>(f.total()) * 3;
    auto* p = f.ptr<float>(0);
    if (multiply) {
        for (int i = 0; i < n; ++i) {
            // volatile forces the product to be rounded and stored as a 32-bit float. Otherwise
            // the compiler could fuse it with the later addition, and the result could differ in
            // the last bit.
            volatile float product = p[i] * m[i % 3];
            p[i] = product;
        }
    }
    if (offset != 0) {
        for (int i = 0; i < n; ++i) {
            volatile float sum = p[i] + static_cast<float>(offset);
            p[i] = sum;
        }
    }
    cv::Mat out(frame.size(), CV_8UC3);
    auto* q = out.ptr<unsigned char>(0);
    for (int i = 0; i < n; ++i) {
        // Clamping comes first, because converting a float outside the target's range is
        // undefined. The cast then cuts off the fraction, so 254.99 becomes 254.
        const float clipped = std::min(255.0f, std::max(0.0f, p[i]));
        q[i] = static_cast<unsigned char>(static_cast<int>(clipped));
    }
    return out;
}

TEST(ColourAdjustment, DefaultSettingsReturnTheVeryInput) {
    const cv::Mat frame = flat(10, 20, 30);
    const cv::Mat out = adjust_colours(frame, ColourSettings{});
    // An equal data pointer means that nothing was copied, so the caller shares its pixels with
    // the input.
    EXPECT_EQ(out.data, frame.data);
}

TEST(ColourAdjustment, MultipliersWithinToleranceCountAsUnit) {
    const cv::Mat frame = flat(10, 20, 30);
    ColourSettings s;
    // These are off by about 0.000005 and still count as unit, while 0.00002 below does not, so
    // the tolerance lies between the two.
    s.wb_multipliers = {1.000005f, 1.000005f, 0.999995f};
    EXPECT_EQ(adjust_colours(frame, s).data, frame.data);
    s.wb_multipliers = {1.0f, 1.0f, 1.00002f};
    EXPECT_FALSE(multipliers_are_unit(s.wb_multipliers));
}

struct ValueCase {
    const char* name;
    std::array<float, 3> m;
    int offset;
    cv::Vec3b in;
    cv::Vec3b expected;
};

TEST(ColourAdjustment, KnownValues) {
    const float tenth = static_cast<float>(0.1);
    // Multiplying first gives 20 * 2 - 10 = 30, where adding first would give 20. In the last case
    // 0.999992 is within the tolerance and skipped, so 250 + 1 = 251; applied, it would give about
    // 250.998 and truncate to 250.
    const std::vector<ValueCase> cases = {
        {"offset +20 only", {1, 1, 1}, 20, {0, 100, 240}, {20, 120, 255}},
        {"offset -100 zeroes below 100", {1, 1, 1}, -100, {99, 100, 150}, {0, 0, 50}},
        {"blue 1.5 on 200 clips", {1.5f, 1, 1}, 0, {200, 200, 200}, {255, 200, 200}},
        {"0.1 on 101 truncates 10.1000004", {tenth, 1, 1}, 0, {101, 50, 50}, {10, 50, 50}},
        {"multiply before add", {2, 1, 1}, -10, {20, 20, 20}, {30, 10, 10}},
        {"254.99 truncates to 254", {1, 1, 1.0f + 0.99f / 254.0f}, 0, {0, 0, 254}, {0, 0, 254}},
        {"unit multipliers are not applied", {0.999992f, 1, 1}, 1, {250, 0, 0}, {251, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ColourSettings s;
        s.wb_multipliers = c.m;
        s.brightness_offset = c.offset;
        const cv::Mat frame(1, 1, CV_8UC3, cv::Scalar(c.in[0], c.in[1], c.in[2]));
        const cv::Mat out = adjust_colours(frame, s);
        ASSERT_EQ(out.type(), CV_8UC3);
        EXPECT_EQ(out.at<cv::Vec3b>(0, 0), c.expected);
        // Every case has an offset or a multiplier in effect, so the result must be a new buffer
        // and the input stays untouched.
        EXPECT_NE(out.data, frame.data);
    }
}

TEST(ColourAdjustment, MatchesTheFloatPipelineForEveryInputValue) {
    cv::Mat frame(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v) {
        // Each channel takes all 256 values: rising, falling, and in steps of 7, which repeat no
        // value because 7 and 256 share no factor.
        frame.at<cv::Vec3b>(0, v) = cv::Vec3b(v, 255 - v, (v * 7) % 256);
    }
    const std::vector<std::array<float, 3>> multipliers = {
        {1, 1, 1},
        {0.1f, 1.0f, 3.0f},
        {0.37f, 1.23f, 2.71f},
        {static_cast<float>(0.9), static_cast<float>(1.1), static_cast<float>(1.01)},
        {2.99f, 0.5f, 1.7f},
    };
    const std::vector<int> offsets = {-100, -37, -1, 0, 1, 13, 100};
    for (const auto& m : multipliers) {
        for (int o : offsets) {
            SCOPED_TRACE(testing::Message() << m[0] << "," << m[1] << "," << m[2] << " + " << o);
            ColourSettings s;
            s.wb_multipliers = m;
            s.brightness_offset = o;
            // The reference takes the same unit decision as the adjustment, so both skip the
            // multiplication for the same multipliers.
            const cv::Mat expected = reference_pipeline(frame, m, !multipliers_are_unit(m), o);
            const cv::Mat out = adjust_colours(frame, s);
            // The infinity norm is the largest difference in any channel, so zero demands equality
            // in every value.
            EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
        }
    }
}

class ColourSettersTest : public test::TempDirTest {};

// The capture loop's colour step, reached from the tests.
class ColourStepThread : public CameraThread {
  public:
    using CameraThread::_process_software_filters;
};

TEST_F(ColourSettersTest, WbGainsAreStoredBlueGreenRedAsFloats) {
    ColourStepThread cam;
    // Arguments come as red, green, blue but are stored in reverse, to match the channel order of
    // the pixels.
    cam.set_wb_gains(0.1, 1.0, 2.0);
    const ColourSettings s = cam.colour_settings();
    EXPECT_EQ(s.wb_multipliers[0], 2.0f);
    EXPECT_EQ(s.wb_multipliers[1], 1.0f);
    // This is 0.1 rounded to a float and widened again, which shows that the gain was narrowed
    // when it was stored.
    EXPECT_EQ(static_cast<double>(s.wb_multipliers[2]), 0.10000000149011612);
    const cv::Mat frame = flat(100, 100, 101);
    const cv::Mat out = cam._process_software_filters(frame);
    // Blue is 100 * 2 = 200, green stays 100, and red is 101 * 0.1, about 10.1, cut to 10.
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 10));
}

TEST_F(ColourSettersTest, ProcessReturnsInputAtDefaultsAndCopiesOtherwise) {
    ColourStepThread cam;
    const cv::Mat frame = flat(1, 2, 3);
    EXPECT_EQ(cam._process_software_filters(frame).data, frame.data);
    cam.set_brightness_offset(5);
    const cv::Mat out = cam._process_software_filters(frame);
    EXPECT_NE(out.data, frame.data);
    // The last pixel of the 2 by 3 image, so the offset must have reached the end of the buffer.
    EXPECT_EQ(out.at<cv::Vec3b>(1, 2), cv::Vec3b(6, 7, 8));
    cam.set_brightness_offset(0);
    EXPECT_EQ(cam._process_software_filters(frame).data, frame.data);
}

// Expected gains are listed red, green, blue, the reverse of the channel order in the frames.
struct WbCase {
    const char* name;
    cv::Mat frame;
    double r, g, b;
};

TEST(AutoWhiteBalance, Table) {
    // One of four pixels has blue 160 and the others 0, so the mean is 160 / 4 = 40 and the blue
    // gain 100 / 40 = 2.5.
    cv::Mat half_blue(2, 2, CV_8UC3, cv::Scalar(0, 100, 50));
    half_blue.at<cv::Vec3b>(0, 0)[0] = 160;  // blue mean 40
    // A gain is the green mean divided by the channel's mean. For 40/100/10 that gives blue 2.5
    // and red 10; red exceeds the limit of 3, so both are scaled by 3 / 10 to 0.75 and 3, while
    // green stays 1. Without a frame, or with a green mean of zero, all gains are 1.
    const std::vector<WbCase> cases = {
        {"no frame", cv::Mat(), 1.0, 1.0, 1.0},
        {"all black", flat(0, 0, 0), 1.0, 1.0, 1.0},
        {"green zero", flat(50, 0, 80), 1.0, 1.0, 1.0},
        {"means 200/100/50", flat(200, 100, 50), 2.0, 1.0, 0.5},
        {"means 40/100/10 scaled", cv::Mat(1, 1, CV_8UC3, cv::Scalar(40, 100, 10)), 3.0, 1.0, 0.75},
        {"blue mean from mixed pixels", half_blue, 2.0, 1.0, 2.5},
        {"equal means", flat(77, 77, 77), 1.0, 1.0, 1.0},
        {"largest exactly 3 is not scaled", flat(100, 150, 50), 3.0, 1.0, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from zero shows that the function writes all three outputs, even for an empty
        // frame.
        double r = 0, g = 0, b = 0;
        CameraThread::calculate_auto_wb(c.frame, &r, &g, &b);
        EXPECT_DOUBLE_EQ(r, c.r);
        EXPECT_DOUBLE_EQ(g, c.g);
        EXPECT_DOUBLE_EQ(b, c.b);
    }
}

}  // namespace
}  // namespace nightcomb
