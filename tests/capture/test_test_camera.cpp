// The simulated camera: frame size, determinism, a sky that looks like one, gain, image scene.

#include "capture/CameraThread.h"
#include "capture/TestCamera.h"
#include "capture/VideoDevices.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace nightcomb {
namespace {

// Reads frames from the simulated camera, both directly and through the environment variables and
// the capture thread's opening call, and measures the pictures with OpenCV. Cameras built here
// start from unpaced(), whose frame rate is 0, and read_one() takes the next frame from them and
// records a failure if the read is refused. Frame size, gain and exposure are set through the
// usual capture properties before the first read of a test's comparison. The environment is shared
// by the whole process, so the tests that build options from it first set or unset both variables
// they depend on.
TestCameraOptions unpaced() {
    TestCameraOptions o;
    o.fps = 0.0;
    return o;
}

// The check is EXPECT and not ASSERT because gtest's ASSERT macros need a void function. After a
// failed read the caller still gets the frame, possibly empty, and carries on.
cv::Mat read_one(TestCamera& cam) {
    cv::Mat frame;
    EXPECT_TRUE(cam.read(frame));
    return frame;
}

TEST(TestCamera, HonoursTheRequestedSizeAndRefusesAbsurdOnes) {
    TestCamera cam(unpaced());
    EXPECT_EQ(read_one(cam).size(), cv::Size(1280, 720));
    EXPECT_TRUE(cam.set(cv::CAP_PROP_FRAME_WIDTH, 320));
    EXPECT_TRUE(cam.set(cv::CAP_PROP_FRAME_HEIGHT, 240));
    // A refused value must also leave the old one in force: the read below still has to be 320
    // wide.
    EXPECT_FALSE(cam.set(cv::CAP_PROP_FRAME_WIDTH, 0));
    const cv::Mat frame = read_one(cam);
    EXPECT_EQ(frame.size(), cv::Size(320, 240));
    EXPECT_EQ(frame.type(), CV_8UC3);
    EXPECT_TRUE(frame.isContinuous());
}

TEST(TestCamera, DarkSkyWithStarsAndTheSameSkyEveryRun) {
    TestCamera a(unpaced());
    TestCamera b(unpaced());
    for (auto* cam : {&a, &b}) {
        cam->set(cv::CAP_PROP_FRAME_WIDTH, 640);
        cam->set(cv::CAP_PROP_FRAME_HEIGHT, 480);
    }
    const cv::Mat fa = read_one(a);
    const cv::Mat fb = read_one(b);
    // NORM_INF is the largest difference over pixels and channels, so 0 means that even the noise
    // of the first frame repeats from one camera object to the next.
    EXPECT_EQ(cv::norm(fa, fb, cv::NORM_INF), 0.0);
    cv::Mat gray;
    cv::cvtColor(fa, gray, cv::COLOR_BGR2GRAY);
    EXPECT_LT(cv::mean(gray)[0], 40.0);
    // Count stars as bright local peaks well above the background.
    cv::Mat bright;
    cv::threshold(gray, bright, 60, 255, cv::THRESH_BINARY);
    cv::Mat labels;
    // connectedComponents counts the background as label 0, hence the minus one. Stars that touch
    // above the threshold count as one blob.
    const int blobs = cv::connectedComponents(bright, labels) - 1;
    EXPECT_GT(blobs, 20);
    // The next frame differs (noise, drift) but shows the same sky.
    const cv::Mat next = read_one(a);
    EXPECT_GT(cv::norm(fa, next, cv::NORM_L1), 0.0);
}

class TestCameraSceneTest : public test::TempDirTest {};

// Regression: the noise was one pattern moved by whole pixels, so phase correlation of two
// frames locked onto the noise instead of the sky.
TEST_F(TestCameraSceneTest, NoiseIsFreshInEveryFrame) {
    const QString file = path("black.png");
    // A black scene leaves the noise as the only signal, so the correlation below cannot lock onto
    // stars.
    ASSERT_TRUE(cv::imwrite(file.toStdString(), cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(0))));
    TestCameraOptions options = unpaced();
    options.scene_image = file;
    TestCamera cam(options);
    cam.set(cv::CAP_PROP_FRAME_WIDTH, 320);
    cam.set(cv::CAP_PROP_FRAME_HEIGHT, 240);
    cv::Mat previous;
    cv::cvtColor(read_one(cam), previous, cv::COLOR_BGR2GRAY);
    // phaseCorrelate takes single-channel floating-point images, which is why the frames are
    // turned grey and then converted.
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
    bright.set(cv::CAP_PROP_GAIN, 100);
    EXPECT_TRUE(bright.set(cv::CAP_PROP_EXPOSURE, 5));
    // Channel 1 is green in OpenCV's BGR order. Gain and exposure are raised together, so the
    // factor 1.5 tests their joint effect and not either one alone.
    EXPECT_GT(cv::mean(read_one(bright))[1], cv::mean(read_one(plain))[1] * 1.5);
}

TEST(TestCamera, ReleasedCameraDeliversNothing) {
    TestCamera cam(unpaced());
    cam.release();
    EXPECT_FALSE(cam.isOpened());
    cv::Mat frame;
    EXPECT_FALSE(cam.read(frame));
    EXPECT_TRUE(frame.empty());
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
    cam.set(cv::CAP_PROP_FRAME_WIDTH, 200);
    cam.set(cv::CAP_PROP_FRAME_HEIGHT, 150);
    const cv::Mat frame = read_one(cam);
    // The 400x300 scene is halved to 200x150, so the disc's centre (200, 150) lands on column 100,
    // row 75, and at() takes the row first. The radius becomes 50, while pixel (5, 5) lies about
    // 118 away from the centre and must stay dark.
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
    // The cast proves which class was opened, not just that something was. It is an ASSERT because
    // the lines after it dereference the pointer.
    ASSERT_NE(dynamic_cast<TestCamera*>(cap.get()), nullptr);
    EXPECT_TRUE(cap->isOpened());
    EXPECT_EQ(cap->get(cv::CAP_PROP_FPS), 0.0);
}

TEST(TestCameraOptionsFromEnv, DefaultsToStarsAtThirtyFps) {
    qputenv("NIGHTCOMB_TEST_CAMERA", "1");
    // Another test in the same process may have left "0" here, which would hide the default.
    qunsetenv("NIGHTCOMB_TEST_CAMERA_FPS");
    const TestCameraOptions options = test_camera_options_from_env();
    EXPECT_TRUE(options.scene_image.isEmpty());
    EXPECT_EQ(options.fps, 30.0);
}

}  // namespace
}  // namespace nightcomb
