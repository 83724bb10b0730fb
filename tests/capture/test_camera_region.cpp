// The region of interest as the back ends take it: the simulated camera and a webcam through
// OpenCV cut it out of each frame, clipped to the frame, a Bayer mosaic's on whole 2x2 blocks;
// a region outside the frame is refused and the one before stays; an empty one is the whole
// frame again.

#include "capture/TestCamera.h"
#include "capture/VideoCaptureCamera.h"
#include "tests/capture/FakeCamera.h"

#include <gtest/gtest.h>

namespace nightcomb {
namespace {

struct RegionCase {
    const char* name;
    SensorLayout layout;
    cv::Rect asked;
    bool taken;
    cv::Rect region;      // as the camera took it
    cv::Size frame_size;  // of the frames read afterwards
};

class TestCameraRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(TestCameraRegion, CutsWhatItTookAndNothingElse) {
    const RegionCase& c = GetParam();
    TestCamera camera(TestCameraOptions{QString(), 0.0});
    ASSERT_TRUE(camera.open());
    ASSERT_TRUE(camera.start({cv::Size(640, 480), SensorFormat{c.layout, 8}}));
    ASSERT_TRUE(camera.set_region(cv::Rect(0, 0, 100, 100)).taken);
    const RegionResult result = camera.set_region(c.asked);
    EXPECT_EQ(result.taken, c.taken);
    EXPECT_EQ(result.region, c.region);
    EXPECT_EQ(result.reason.isEmpty(), c.taken) << result.reason.toStdString();
    CameraFrame frame;
    ASSERT_TRUE(camera.read(frame, std::chrono::milliseconds(100)));
    EXPECT_EQ(frame.image.size(), c.frame_size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestCameraRegion,
    ::testing::Values(
        RegionCase{
            "Inside", SensorLayout::Bgr, {10, 20, 300, 200}, true, {10, 20, 300, 200}, {300, 200}},
        // Pins: a region past the frame's edge read outside the frame instead of being clipped.
        RegionCase{"PastTheEdge",
                   SensorLayout::Mono,
                   {600, 400, 100, 100},
                   true,
                   {600, 400, 40, 80},
                   {40, 80}},
        // Pins: an odd corner shifted the mosaic's pattern (RGGB read as GRBG).
        RegionCase{"BayerOnWholeBlocks",
                   SensorLayout::BayerRGGB,
                   {11, 21, 301, 201},
                   true,
                   {10, 20, 300, 200},
                   {300, 200}},
        RegionCase{
            "OutsideRefusedOldStays", SensorLayout::Bgr, {700, 10, 50, 50}, false, {}, {100, 100}},
        RegionCase{"EmptyIsFullFrame", SensorLayout::Bgr, {}, true, {}, {640, 480}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TestCameraRegion, NewSmallerModeShrinksTheRegion) {
    TestCamera camera(TestCameraOptions{QString(), 0.0});
    ASSERT_TRUE(camera.open());
    ASSERT_TRUE(camera.start({cv::Size(640, 480), SensorFormat{}}));
    ASSERT_TRUE(camera.set_region(cv::Rect(300, 200, 300, 200)).taken);
    ASSERT_TRUE(camera.start({cv::Size(400, 300), SensorFormat{}}));
    CameraFrame frame;
    ASSERT_TRUE(camera.read(frame, std::chrono::milliseconds(100)));
    EXPECT_EQ(frame.image.size(), cv::Size(100, 100));
}

TEST(VideoCaptureRegion, CropsEachFrameToTheRegionClippedToIt) {
    auto state = std::make_shared<test::FakeCameraState>();
    state->size = {64, 48};
    state->increment_value = true;
    VideoCaptureCamera camera(std::make_unique<test::FakeCamera>(state), false);
    ASSERT_TRUE(camera.open());
    CameraFrame frame;
    ASSERT_TRUE(camera.read(frame, std::chrono::milliseconds(100)));
    ASSERT_EQ(frame.image.size(), cv::Size(64, 48));

    const RegionResult taken = camera.set_region(cv::Rect(40, 30, 40, 40));
    EXPECT_TRUE(taken.taken);
    EXPECT_EQ(taken.region, cv::Rect(40, 30, 24, 18));
    ASSERT_TRUE(camera.read(frame, std::chrono::milliseconds(100)));
    EXPECT_EQ(frame.image.size(), cv::Size(24, 18));
    // Pins: the crop shared the decode buffer, so the next read rewrote a frame handed out.
    const cv::Mat first = frame.image;
    const int first_value = first.at<cv::Vec3b>(0, 0)[0];
    CameraFrame next;
    ASSERT_TRUE(camera.read(next, std::chrono::milliseconds(100)));
    EXPECT_EQ(first.at<cv::Vec3b>(0, 0)[0], first_value);

    const RegionResult refused = camera.set_region(cv::Rect(100, 100, 10, 10));
    EXPECT_FALSE(refused.taken);
    EXPECT_FALSE(refused.reason.isEmpty());
    ASSERT_TRUE(camera.read(frame, std::chrono::milliseconds(100)));
    EXPECT_EQ(frame.image.size(), cv::Size(24, 18));

    EXPECT_TRUE(camera.set_region(cv::Rect()).taken);
    ASSERT_TRUE(camera.read(frame, std::chrono::milliseconds(100)));
    EXPECT_EQ(frame.image.size(), cv::Size(64, 48));
}

}  // namespace
}  // namespace nightcomb
