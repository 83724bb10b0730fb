// How the chosen settings are written to a device through OpenCV, on Linux and on other
// platforms, and through the device node: all of them for a camera just opened, afterwards only
// what changed.

#include "capture/CameraSettings.h"
#include "capture/TestCamera.h"
#include "capture/VideoCaptureCamera.h"
#include "tests/capture/FakeCamera.h"
#include "tests/capture/FakeV4l2Device.h"

#include <gtest/gtest.h>
#include <vector>

namespace nightcomb {
namespace {

using Writes = std::vector<std::pair<int, double>>;
// fourcc packs the four characters into one int, lowest byte first, here 1196444237. It is kept as
// a double because cv::VideoCapture::set takes one, and a double holds every 32-bit int exactly,
// so the lists can be compared with ==.
const double MJPG = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');

// One row of the table for a camera with nothing written yet. The whole write list is compared, so
// a missing, extra or reordered write fails the row.
struct SettingsCase {
    const char* name;
    CameraSettings settings;
    // Handed to the camera's constructor, so both platform branches run on whatever system builds
    // the tests.
    bool is_linux;
    Writes expected;
};

// The rows mark the boundaries: any exposure below 0 is automatic (-0.5 as well as -13) while 0 is
// already a manual value, and gain -1 is not written while 0 is. The automatic/manual codes are
// 3/1 on Linux and 1/0 elsewhere, so a 1 means manual on one and automatic on the other.
TEST(WriteCameraSettings, Table) {
    // The settings are given as width, height, exposure, gain and format.
    const std::vector<SettingsCase> cases = {
        {"linux auto exposure, gain never set",
         {1280, 720, -1.0, -1, {}},
         true,
         {{cv::CAP_PROP_FOURCC, MJPG},
          {cv::CAP_PROP_FRAME_WIDTH, 1280},
          {cv::CAP_PROP_FRAME_HEIGHT, 720},
          {cv::CAP_PROP_AUTO_EXPOSURE, 3}}},
        {"linux exposure -13 is automatic",
         {640, 480, -13.0, -1, {}},
         true,
         {{cv::CAP_PROP_FOURCC, MJPG},
          {cv::CAP_PROP_FRAME_WIDTH, 640},
          {cv::CAP_PROP_FRAME_HEIGHT, 480},
          {cv::CAP_PROP_AUTO_EXPOSURE, 3}}},
        {"linux exposure -0.5 is automatic, gain 0 written",
         {640, 480, -0.5, 0, {}},
         true,
         {{cv::CAP_PROP_FOURCC, MJPG},
          {cv::CAP_PROP_FRAME_WIDTH, 640},
          {cv::CAP_PROP_FRAME_HEIGHT, 480},
          {cv::CAP_PROP_AUTO_EXPOSURE, 3},
          {cv::CAP_PROP_GAIN, 0}}},
        {"linux exposure 0 is manual with value 0",
         {1920, 1080, 0.0, 55, {}},
         true,
         {{cv::CAP_PROP_FOURCC, MJPG},
          {cv::CAP_PROP_FRAME_WIDTH, 1920},
          {cv::CAP_PROP_FRAME_HEIGHT, 1080},
          {cv::CAP_PROP_AUTO_EXPOSURE, 1},
          {cv::CAP_PROP_EXPOSURE, 0.0},
          {cv::CAP_PROP_GAIN, 55}}},
        {"other platform manual exposure, no format",
         {800, 600, 7.5, -1, {}},
         false,
         {{cv::CAP_PROP_FRAME_WIDTH, 800},
          {cv::CAP_PROP_FRAME_HEIGHT, 600},
          {cv::CAP_PROP_AUTO_EXPOSURE, 0},
          {cv::CAP_PROP_EXPOSURE, 7.5}}},
        {"other platform automatic exposure",
         {800, 600, -1.0, 10, {}},
         false,
         {{cv::CAP_PROP_FRAME_WIDTH, 800},
          {cv::CAP_PROP_FRAME_HEIGHT, 600},
          {cv::CAP_PROP_AUTO_EXPOSURE, 1},
          {cv::CAP_PROP_GAIN, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<test::FakeCameraState>();
        // No device node is passed, so exposure and gain also go through OpenCV and land in the
        // fake's write list.
        VideoCaptureCamera cam(std::make_unique<test::FakeCamera>(state), c.is_linux);
        // Without a third argument there are no earlier settings to compare with, so the full set
        // is written.
        write_camera_settings(cam, c.settings);
        EXPECT_EQ(state->writes_copy(), c.expected);
    }
}

// The earlier settings are only compared against and never written in the test, so the expected
// list holds the difference alone.
struct ChangeCase {
    const char* name;
    CameraSettings before;
    CameraSettings after;
    Writes expected;
};

// Regression: every exposure or gain change wrote the size again, and OpenCV restarts its
// stream for a size: only what changed is written, the size only when it changed.
TEST(WriteCameraSettings, AChangeWritesOnlyWhatChanged) {
    // Manual exposure needs its mode written before its value; going back to automatic needs the
    // mode only. Width and height form one unit: going from 640x480 to 640x360 writes the format
    // and the unchanged 640 again. A gain going from 10 to -1 writes nothing, since -1 has no
    // value to send.
    const std::vector<ChangeCase> cases = {
        {"nothing changed", {640, 480, 5.0, 10, {}}, {640, 480, 5.0, 10, {}}, {}},
        {"exposure to manual",
         {640, 480, -1.0, 10, {}},
         {640, 480, 5.0, 10, {}},
         {{cv::CAP_PROP_AUTO_EXPOSURE, 1}, {cv::CAP_PROP_EXPOSURE, 5.0}}},
        {"exposure back to automatic",
         {640, 480, 5.0, 10, {}},
         {640, 480, -1.0, 10, {}},
         {{cv::CAP_PROP_AUTO_EXPOSURE, 3}}},
        {"gain only", {640, 480, 5.0, 10, {}}, {640, 480, 5.0, 20, {}}, {{cv::CAP_PROP_GAIN, 20}}},
        {"gain left to the device", {640, 480, 5.0, 10, {}}, {640, 480, 5.0, -1, {}}, {}},
        {"a new size starts the mode again, nothing else",
         {640, 480, 5.0, 10, {}},
         {1280, 720, 5.0, 10, {}},
         {{cv::CAP_PROP_FOURCC, MJPG},
          {cv::CAP_PROP_FRAME_WIDTH, 1280},
          {cv::CAP_PROP_FRAME_HEIGHT, 720}}},
        {"a raw format is a new mode, refused by OpenCV's colour frames, nothing written",
         {640, 480, 5.0, 10, {}},
         {640, 480, 5.0, 10, {SensorLayout::Mono, 16}},
         {}},
        {"a new height alone is a new size",
         {640, 480, 5.0, 10, {}},
         {640, 360, 5.0, 30, {}},
         {{cv::CAP_PROP_FOURCC, MJPG},
          {cv::CAP_PROP_FRAME_WIDTH, 640},
          {cv::CAP_PROP_FRAME_HEIGHT, 360},
          {cv::CAP_PROP_GAIN, 30}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<test::FakeCameraState>();
        VideoCaptureCamera cam(std::make_unique<test::FakeCamera>(state), true);
        // The new settings come first and the previous ones second; swapped, the rows would expect
        // the wrong direction of change.
        write_camera_settings(cam, c.after, c.before);
        EXPECT_EQ(state->writes_copy(), c.expected);
    }
}

// Two logs are kept per case, because a control sent by the wrong route could otherwise pass
// unnoticed.
struct NodeCase {
    const char* name;
    std::vector<CameraSettings> steps;  // the first as a camera just opened, then changes
    Writes opencv;                      // what OpenCV was given over all steps
    // Control id and value in sending order. V4L2 controls take integers, so an exposure of 200.0
    // arrives as 200.
    std::vector<std::pair<std::uint32_t, std::int32_t>> node;  // what the node was sent
};

// With the device node known, exposure and gain go to it as single controls; OpenCV gets only
// the size, once per mode, so its stream is started once.
TEST(WriteCameraSettings, ThroughTheDeviceNodeOnlyTheChangedControlIsSent) {
    // Every case stays at 640x480, so OpenCV's list is the same after one step or four.
    const Writes start_640 = {{cv::CAP_PROP_FOURCC, MJPG},
                              {cv::CAP_PROP_FRAME_WIDTH, 640},
                              {cv::CAP_PROP_FRAME_HEIGHT, 480}};
    // In the slider case four steps give five sends: the start sends the automatic mode, the step
    // to 100 sends the manual mode and the value, and 120 and 140 send one value each.
    const std::vector<NodeCase> cases = {
        {"first start: size, automatic exposure",
         {{640, 480, -1.0, -1, {}}},
         start_640,
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY}}},
        {"first start in manual: mode once, exposure, gain",
         {{640, 480, 200.0, 30, {}}},
         start_640,
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
          {V4L2_CID_EXPOSURE_ABSOLUTE, 200},
          {V4L2_CID_GAIN, 30}}},
        {"exposure slider moves: manual once, then the exposure alone",
         {{640, 480, -1.0, -1, {}},
          {640, 480, 100.0, -1, {}},
          {640, 480, 120.0, -1, {}},
          {640, 480, 140.0, -1, {}}},
         start_640,
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY},
          {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL},
          {V4L2_CID_EXPOSURE_ABSOLUTE, 100},
          {V4L2_CID_EXPOSURE_ABSOLUTE, 120},
          {V4L2_CID_EXPOSURE_ABSOLUTE, 140}}},
        {"gain changes: the gain alone",
         {{640, 480, -1.0, 10, {}}, {640, 480, -1.0, 11, {}}},
         start_640,
         {{V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY},
          {V4L2_CID_GAIN, 10},
          {V4L2_CID_GAIN, 11}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<test::FakeCameraState>();
        auto node = test::uvc_webcam_state();
        // The camera owns the fake device, while the test keeps the shared state behind it and can
        // read what was sent.
        VideoCaptureCamera cam(std::make_unique<test::FakeCamera>(state), true, "webcam",
                               std::make_unique<test::FakeV4l2Device>(node));
        ASSERT_TRUE(cam.open());
        // Empty for the first step, which therefore writes everything. Afterwards it must hold the
        // step just written, or the next comparison would send controls again or leave some out.
        std::optional<CameraSettings> written;
        for (const auto& step : c.steps) {
            write_camera_settings(cam, step, written);
            written = step;
        }
        EXPECT_EQ(state->writes_copy(), c.opencv);
        EXPECT_EQ(node->sets_copy(), c.node);
        // The stream belongs to OpenCV; the node is used for controls and must not start one of
        // its own.
        EXPECT_EQ(node->count(VIDIOC_STREAMON), 0);
    }
}

// Through the node the camera's own list is reported, and the fixed Exposure keeps OpenCV's
// meaning (the camera's units), read back as the camera clamped it.
TEST(VideoCaptureCameraControls, ThroughTheDeviceNodeTheCameraListsItsOwn) {
    auto state = std::make_shared<test::FakeCameraState>();
    auto node = test::uvc_webcam_state();
    VideoCaptureCamera cam(std::make_unique<test::FakeCamera>(state), true, "webcam",
                           std::make_unique<test::FakeV4l2Device>(node));
    ASSERT_TRUE(cam.open());
    const auto controls = cam.controls();
    // Tied to the controls scripted in uvc_webcam_state, so a change there can change this number.
    EXPECT_EQ(controls.size(), 12u);
    // A value out of range is still taken: 50000 comes back as 10000, so a caller has to show the
    // returned value, not the one it asked for.
    const ControlResult exposure = cam.set_control(EXPOSURE_CONTROL, 50000);
    EXPECT_TRUE(exposure.taken);
    EXPECT_DOUBLE_EQ(exposure.value, 10000.0);
    const ControlResult menu = cam.set_control("power_line_frequency", 1);
    EXPECT_TRUE(menu.taken);
    // The menu accepts manual (1) and aperture priority (3), but lying between them does not make
    // 2 a valid entry.
    const ControlResult refused = cam.set_control("exposure_auto", 2);
    EXPECT_FALSE(refused.taken);
    EXPECT_FALSE(refused.reason.isEmpty());
    EXPECT_TRUE(state->writes_copy().empty());
    // After stop() a control is refused and the list is empty, with no exception for the caller to
    // handle.
    cam.stop();
    EXPECT_FALSE(cam.set_control(GAIN_CONTROL, 1).taken);
    EXPECT_TRUE(cam.controls().empty());
}

// A camera with raw modes is started in the format asked for, and again when only the format
// changes.
TEST(WriteCameraSettings, TheFormatIsPartOfTheMode) {
    TestCameraOptions unpaced;
    unpaced.fps = 0.0;
    TestCamera cam(unpaced);
    ASSERT_TRUE(cam.open());
    const CameraSettings colour{64, 48, -1.0, -1, {}};
    write_camera_settings(cam, colour);
    // The same frame serves both reads, so the second type check also shows that the colour image
    // was replaced.
    CameraFrame frame;
    ASSERT_TRUE(cam.read(frame, std::chrono::milliseconds(1000)));
    EXPECT_EQ(frame.image.type(), CV_8UC3);
    CameraSettings mono = colour;
    mono.format = {SensorLayout::Mono, 16};
    // Size, exposure and gain equal the previous settings, so the format alone has to bring about
    // the new mode.
    write_camera_settings(cam, mono, colour);
    ASSERT_TRUE(cam.read(frame, std::chrono::milliseconds(1000)));
    EXPECT_EQ(frame.image.type(), CV_16UC1);
    EXPECT_EQ(frame.image.size(), cv::Size(64, 48));
    EXPECT_EQ(frame.format.layout, SensorLayout::Mono);
}

// A webcam without an automatic exposure still takes a manual one through the node.
TEST(VideoCaptureCameraControls, AnExposureWithoutItsAutomaticIsSetAlone) {
    auto state = std::make_shared<test::FakeCameraState>();
    auto node = test::uvc_webcam_state();
    // Removed before the camera is built, so the camera never finds the automatic control on this
    // device.
    node->controls.erase(V4L2_CID_EXPOSURE_AUTO);
    VideoCaptureCamera cam(std::make_unique<test::FakeCamera>(state), true, "webcam",
                           std::make_unique<test::FakeV4l2Device>(node));
    ASSERT_TRUE(cam.open());
    const ControlResult exposure = cam.set_control(EXPOSURE_CONTROL, 50);
    EXPECT_TRUE(exposure.taken) << exposure.reason.toStdString();
    EXPECT_DOUBLE_EQ(exposure.value, 50.0);
    // The manual mode that usually goes ahead of the value is absent here, and its absence must
    // not turn the exposure into a refusal.
    EXPECT_EQ(
        node->sets_copy(),
        (std::vector<std::pair<std::uint32_t, std::int32_t>>{{V4L2_CID_EXPOSURE_ABSOLUTE, 50}}));
}

// The error is passed on to the caller, not swallowed, and the write list stays empty because the
// very first set already throws.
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
    // 55 was written but 0 is reported, which shows that the answer comes from the device and does
    // not echo the request.
    EXPECT_EQ(gain.value, 0.0);
    const ControlResult focus = cam.set_control(QStringLiteral("Focus"), 3);
    EXPECT_FALSE(focus.taken);
    EXPECT_TRUE(focus.reason.contains(QStringLiteral("Focus")));
    // Only the gain is listed, so the unknown control was turned down before anything reached
    // OpenCV.
    EXPECT_EQ(state->writes_copy(), (Writes{{cv::CAP_PROP_GAIN, 55}}));
    EXPECT_TRUE(cam.modes().empty());
    const auto controls = cam.controls();
    // An ASSERT, because the lines below index both entries and a shorter list would be read past
    // its end.
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].name, EXPOSURE_CONTROL);
    // The range reaches below 0 because negative exposures stand for automatic.
    EXPECT_EQ(controls[0].minimum, -13.0);
    EXPECT_EQ(controls[1].name, GAIN_CONTROL);
    EXPECT_EQ(controls[1].maximum, 100.0);
    cam.stop();
    EXPECT_FALSE(cam.is_open());
    EXPECT_FALSE(cam.set_control(GAIN_CONTROL, 1).taken);
    // Still the one gain write from before stop(): the refused call did not reach the device.
    EXPECT_EQ(state->writes_copy().size(), 1u);
}

}  // namespace
}  // namespace nightcomb
