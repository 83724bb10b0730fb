// The simulated camera: frame size, determinism, a sky that looks like one, gain, image scene.

#include "capture/CameraThread.h"
#include "capture/TestCamera.h"
#include "capture/VideoCaptureCamera.h"
#include "capture/VideoDevices.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace nightcomb {
namespace {

TestCameraOptions unpaced() {
    TestCameraOptions o;
    o.fps = 0.0;
    return o;
}

constexpr std::chrono::milliseconds kWait{1000};

cv::Mat read_one(TestCamera& cam) {
    CameraFrame frame;
    EXPECT_TRUE(cam.read(frame, kWait));
    EXPECT_FALSE(frame.format.raw());
    return frame.image;
}

// Opens the camera and starts it at this size.
void start_at(TestCamera& cam, int width, int height) {
    cam.open();
    ASSERT_TRUE(cam.start(CameraMode{cv::Size(width, height), {}}));
}

TEST(TestCamera, HonoursTheRequestedSizeAndRefusesAbsurdOnes) {
    TestCamera cam(unpaced());
    ASSERT_TRUE(cam.open());
    EXPECT_EQ(read_one(cam).size(), cv::Size(1280, 720));
    EXPECT_TRUE(cam.start(CameraMode{cv::Size(320, 240), {}}));
    EXPECT_FALSE(cam.start(CameraMode{cv::Size(0, 240), {}}));
    EXPECT_FALSE(cam.start(CameraMode{cv::Size(320, 9000), {}}));
    const cv::Mat frame = read_one(cam);
    EXPECT_EQ(frame.size(), cv::Size(320, 240));
    EXPECT_EQ(frame.type(), CV_8UC3);
    EXPECT_TRUE(frame.isContinuous());
}

TEST(TestCamera, DarkSkyWithStarsAndTheSameSkyEveryRun) {
    TestCamera a(unpaced());
    TestCamera b(unpaced());
    for (auto* cam : {&a, &b}) {
        start_at(*cam, 640, 480);
    }
    const cv::Mat fa = read_one(a);
    const cv::Mat fb = read_one(b);
    EXPECT_EQ(cv::norm(fa, fb, cv::NORM_INF), 0.0);
    cv::Mat gray;
    cv::cvtColor(fa, gray, cv::COLOR_BGR2GRAY);
    EXPECT_LT(cv::mean(gray)[0], 40.0);
    // Count stars as bright local peaks well above the background.
    cv::Mat bright;
    cv::threshold(gray, bright, 60, 255, cv::THRESH_BINARY);
    cv::Mat labels;
    const int blobs = cv::connectedComponents(bright, labels) - 1;
    EXPECT_GT(blobs, 20);
    // The next frame differs (noise, drift) but shows the same sky.
    const cv::Mat next = read_one(a);
    EXPECT_GT(cv::norm(fa, next, cv::NORM_L1), 0.0);
}

// A read bounded by its timeout: at a slow frame rate a frame not yet due is not waited for,
// so the capture loop can carry out a switch or a stop meanwhile.
TEST(TestCamera, AFrameNotDueWithinTheTimeoutIsNotWaitedFor) {
    TestCameraOptions slow;
    slow.fps = 0.2;
    TestCamera cam(slow);
    start_at(cam, 64, 48);
    CameraFrame frame;
    ASSERT_TRUE(cam.read(frame, kWait));  // the first frame is due at once
    EXPECT_FALSE(cam.read(frame, std::chrono::milliseconds(10)));
    EXPECT_TRUE(frame.image.empty());
}

TEST(TestCamera, ReportsItsControlsAndTheValuesItTook) {
    TestCamera cam(unpaced());
    cam.open();
    const ControlResult clamped = cam.set_control(GAIN_CONTROL, 250);
    EXPECT_TRUE(clamped.taken);
    EXPECT_EQ(clamped.value, 100.0);
    const ControlResult unknown = cam.set_control(QStringLiteral("Focus"), 3);
    EXPECT_FALSE(unknown.taken);
    EXPECT_TRUE(unknown.reason.contains(QStringLiteral("Focus")));
    const auto controls = cam.controls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].name, EXPOSURE_CONTROL);
    EXPECT_EQ(controls[1].name, GAIN_CONTROL);
    EXPECT_EQ(controls[1].value, 100.0);
    ASSERT_EQ(cam.modes().size(), 1u);
    EXPECT_EQ(cam.modes()[0].size, cv::Size(1280, 720));
}

class TestCameraSceneTest : public test::TempDirTest {};

// Regression: the noise was one pattern moved by whole pixels, so phase correlation of two
// frames locked onto the noise instead of the sky.
TEST_F(TestCameraSceneTest, NoiseIsFreshInEveryFrame) {
    const QString file = path("black.png");
    ASSERT_TRUE(cv::imwrite(file.toStdString(), cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(0))));
    TestCameraOptions options = unpaced();
    options.scene_image = file;
    TestCamera cam(options);
    start_at(cam, 320, 240);
    cv::Mat previous;
    cv::cvtColor(read_one(cam), previous, cv::COLOR_BGR2GRAY);
    previous.convertTo(previous, CV_32F);
    for (int k = 0; k < 5; ++k) {
        cv::Mat next;
        cv::cvtColor(read_one(cam), next, cv::COLOR_BGR2GRAY);
        next.convertTo(next, CV_32F);
        EXPECT_GT(cv::mean(next)[0], 2.0);  // there is noise at all
        double response = 0.0;
        cv::phaseCorrelate(previous.clone(), next.clone(), cv::noArray(), &response);
        // A shifted copy of the same pattern gives a peak near 1; fresh noise none.
        EXPECT_LT(response, 0.2) << "frame " << k;
        previous = next;
    }
}

TEST(TestCamera, GainBrightensThePicture) {
    TestCamera plain(unpaced());
    TestCamera bright(unpaced());
    plain.open();
    bright.open();
    EXPECT_EQ(bright.set_control(GAIN_CONTROL, 100).value, 100.0);
    EXPECT_TRUE(bright.set_control(EXPOSURE_CONTROL, 5).taken);
    EXPECT_GT(cv::mean(read_one(bright))[1], cv::mean(read_one(plain))[1] * 1.5);
}

TEST(TestCamera, ReleasedCameraDeliversNothing) {
    TestCamera cam(unpaced());
    cam.open();
    cam.stop();
    EXPECT_FALSE(cam.is_open());
    CameraFrame frame;
    frame.image = cv::Mat(4, 4, CV_8UC3);
    EXPECT_FALSE(cam.read(frame, kWait));
    EXPECT_TRUE(frame.image.empty());
}

TEST_F(TestCameraSceneTest, AnImageFileBecomesTheScene) {
    cv::Mat moon(300, 400, CV_8UC3, cv::Scalar::all(0));
    cv::circle(moon, {200, 150}, 100, cv::Scalar::all(230), cv::FILLED);
    const QString file = path("moon.png");
    ASSERT_TRUE(cv::imwrite(file.toStdString(), moon));
    qputenv("NIGHTCOMB_TEST_CAMERA", file.toUtf8());
    qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "0");
    const TestCameraOptions options = test_camera_options_from_env();
    EXPECT_EQ(options.scene_image, file);
    EXPECT_EQ(options.fps, 0.0);
    TestCamera cam(options);
    start_at(cam, 200, 150);
    const cv::Mat frame = read_one(cam);
    EXPECT_GT(frame.at<cv::Vec3b>(75, 100)[1], 200);
    EXPECT_LT(frame.at<cv::Vec3b>(5, 5)[1], 30);
}

// The capture thread's way of opening a device, reached from the tests.
class OpeningThread : public CameraThread {
  public:
    using CameraThread::_open_camera;
};

TEST_F(TestCameraSceneTest, ReservedIndexOpensTheSimulatedCamera) {
    qputenv("NIGHTCOMB_TEST_CAMERA", "1");
    qputenv("NIGHTCOMB_TEST_CAMERA_FPS", "0");
    OpeningThread thread;
    auto cap = thread._open_camera(TEST_CAMERA_INDEX);
    auto* simulated = dynamic_cast<TestCamera*>(cap.get());
    ASSERT_NE(simulated, nullptr);
    EXPECT_TRUE(cap->open());
    EXPECT_TRUE(cap->is_open());
    EXPECT_EQ(cap->display_name(), QString::fromUtf8(TEST_CAMERA_NAME));
    EXPECT_EQ(simulated->fps(), 0.0);
    // Any other index is a camera through OpenCV, not touched before open().
    EXPECT_NE(dynamic_cast<VideoCaptureCamera*>(thread._open_camera(7).get()), nullptr);
}

TEST(TestCameraOptionsFromEnv, DefaultsToStarsAtThirtyFps) {
    qputenv("NIGHTCOMB_TEST_CAMERA", "1");
    qunsetenv("NIGHTCOMB_TEST_CAMERA_FPS");
    const TestCameraOptions options = test_camera_options_from_env();
    EXPECT_TRUE(options.scene_image.isEmpty());
    EXPECT_EQ(options.fps, 30.0);
}

}  // namespace
}  // namespace nightcomb
