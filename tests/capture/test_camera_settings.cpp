// How the chosen settings are written to a device through OpenCV, on Linux and on other
// platforms.

#include "capture/CameraSettings.h"
#include "capture/VideoCaptureCamera.h"
#include "tests/capture/FakeCamera.h"

#include <gtest/gtest.h>
#include <vector>

namespace nightcomb {
namespace {

using Writes = std::vector<std::pair<int, double>>;
const double MJPG = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');

struct SettingsCase {
    const char* name;
    CameraSettings settings;
    bool is_linux;
    Writes expected;
};

TEST(WriteCameraSettings, Table) {
    const std::vector<SettingsCase> cases = {
        {"linux auto exposure, gain never set",
         {1280, 720, -1.0, -1},
         true,
         {{cv::CAP_PROP_FOURCC, MJPG},
          {cv::CAP_PROP_FRAME_WIDTH, 1280},
          {cv::CAP_PROP_FRAME_HEIGHT, 720},
          {cv::CAP_PROP_AUTO_EXPOSURE, 3}}},
        {"linux exposure -13 is automatic",
         {640, 480, -13.0, -1},
         true,
         {{cv::CAP_PROP_FOURCC, MJPG},
          {cv::CAP_PROP_FRAME_WIDTH, 640},
          {cv::CAP_PROP_FRAME_HEIGHT, 480},
          {cv::CAP_PROP_AUTO_EXPOSURE, 3}}},
        {"linux exposure -0.5 is automatic, gain 0 written",
         {640, 480, -0.5, 0},
         true,
         {{cv::CAP_PROP_FOURCC, MJPG},
          {cv::CAP_PROP_FRAME_WIDTH, 640},
          {cv::CAP_PROP_FRAME_HEIGHT, 480},
          {cv::CAP_PROP_AUTO_EXPOSURE, 3},
          {cv::CAP_PROP_GAIN, 0}}},
        {"linux exposure 0 is manual with value 0",
         {1920, 1080, 0.0, 55},
         true,
         {{cv::CAP_PROP_FOURCC, MJPG},
          {cv::CAP_PROP_FRAME_WIDTH, 1920},
          {cv::CAP_PROP_FRAME_HEIGHT, 1080},
          {cv::CAP_PROP_AUTO_EXPOSURE, 1},
          {cv::CAP_PROP_EXPOSURE, 0.0},
          {cv::CAP_PROP_GAIN, 55}}},
        {"other platform manual exposure, no format",
         {800, 600, 7.5, -1},
         false,
         {{cv::CAP_PROP_FRAME_WIDTH, 800},
          {cv::CAP_PROP_FRAME_HEIGHT, 600},
          {cv::CAP_PROP_AUTO_EXPOSURE, 0},
          {cv::CAP_PROP_EXPOSURE, 7.5}}},
        {"other platform automatic exposure",
         {800, 600, -1.0, 10},
         false,
         {{cv::CAP_PROP_FRAME_WIDTH, 800},
          {cv::CAP_PROP_FRAME_HEIGHT, 600},
          {cv::CAP_PROP_AUTO_EXPOSURE, 1},
          {cv::CAP_PROP_GAIN, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<test::FakeCameraState>();
        VideoCaptureCamera cam(std::make_unique<test::FakeCamera>(state), c.is_linux);
        write_camera_settings(cam, c.settings);
        EXPECT_EQ(state->writes_copy(), c.expected);
    }
}

TEST(WriteCameraSettings, AnExceptionStopsAtThatStep) {
    auto state = std::make_shared<test::FakeCameraState>();
    state->throw_on_set = true;
    VideoCaptureCamera cam(std::make_unique<test::FakeCamera>(state), true);
    EXPECT_THROW(write_camera_settings(cam, CameraSettings{}), cv::Exception);
    EXPECT_TRUE(state->writes_copy().empty());
}

// What a control change reports through OpenCV: the value read back once set() took it (the
// scripted camera holds 0), or a refusal that names the control and writes nothing.
TEST(VideoCaptureCameraControls, TakenValuesAreReadBackUnknownOnesRefused) {
    auto state = std::make_shared<test::FakeCameraState>();
    VideoCaptureCamera cam(std::make_unique<test::FakeCamera>(state), true);
    ASSERT_TRUE(cam.open());
    const ControlResult gain = cam.set_control(GAIN_CONTROL, 55);
    EXPECT_TRUE(gain.taken);
    EXPECT_EQ(gain.value, 0.0);
    const ControlResult focus = cam.set_control(QStringLiteral("Focus"), 3);
    EXPECT_FALSE(focus.taken);
    EXPECT_TRUE(focus.reason.contains(QStringLiteral("Focus")));
    EXPECT_EQ(state->writes_copy(), (Writes{{cv::CAP_PROP_GAIN, 55}}));
    EXPECT_TRUE(cam.modes().empty());
    const auto controls = cam.controls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].name, EXPOSURE_CONTROL);
    EXPECT_EQ(controls[0].minimum, -13.0);
    EXPECT_EQ(controls[1].name, GAIN_CONTROL);
    EXPECT_EQ(controls[1].maximum, 100.0);
    cam.stop();
    EXPECT_FALSE(cam.is_open());
    EXPECT_FALSE(cam.set_control(GAIN_CONTROL, 1).taken);
    EXPECT_EQ(state->writes_copy().size(), 1u);
}

}  // namespace
}  // namespace nightcomb
