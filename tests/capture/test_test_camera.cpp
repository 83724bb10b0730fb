// The simulated camera: frame size, determinism, a sky that looks like one, gain, image scene,
// the raw mono and Bayer modes.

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
    // The colour mode it starts in first, then mono and RGGB at 8 and 16 bits.
    const auto modes = cam.modes();
    ASSERT_EQ(modes.size(), 5u);
    EXPECT_EQ(modes[0].size, cv::Size(1280, 720));
    EXPECT_FALSE(modes[0].format.raw());
    int mono = 0;
    int bayer = 0;
    for (const auto& mode : modes) {
        EXPECT_EQ(mode.size, cv::Size(1280, 720));
        mono += mode.format.layout == SensorLayout::Mono;
        bayer += mode.format.layout == SensorLayout::BayerRGGB;
    }
    EXPECT_EQ(mono, 2);
    EXPECT_EQ(bayer, 2);
}

// FNV-1a over a frame's bytes: a fingerprint of exact pixels.
std::uint64_t fingerprint(const cv::Mat& image) {
    std::uint64_t hash = 1469598103934665603ull;
    const cv::Mat bytes = image.isContinuous() ? image : image.clone();
    for (std::size_t i = 0; i < bytes.total() * bytes.elemSize(); ++i) {
        hash = (hash ^ bytes.data[i]) * 1099511628211ull;
    }
    return hash;
}

// Pins that the default mode's frames stay the pixels they were before the raw modes came:
// the fingerprints of the first three 160x120 frames, taken before.
TEST(TestCamera, TheDefaultModeDeliversTheSamePixelsAsBefore) {
    TestCamera cam(unpaced());
    start_at(cam, 160, 120);
    EXPECT_EQ(fingerprint(read_one(cam)), 4518276804285851025ull);
    EXPECT_EQ(fingerprint(read_one(cam)), 14958911035159094414ull);
    EXPECT_EQ(fingerprint(read_one(cam)), 7765842684135212829ull);
}

struct RawModeCase {
    const char* name;
    SensorFormat format;
    int type;
};

// Each raw mode delivers the sky a colour twin sees, as that sensor would sample it: the grey
// for mono, the pattern's colour at each pixel for RGGB, 16-bit samples spanning the range.
TEST(TestCamera, RawModesSampleTheSameSkyAsTheColourMode) {
    const std::vector<RawModeCase> cases = {
        {"mono 8", {SensorLayout::Mono, 8}, CV_8UC1},
        {"mono 16", {SensorLayout::Mono, 16}, CV_16UC1},
        {"RGGB 8", {SensorLayout::BayerRGGB, 8}, CV_8UC1},
        {"RGGB 16", {SensorLayout::BayerRGGB, 16}, CV_16UC1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCamera colour(unpaced());
        TestCamera raw(unpaced());
        start_at(colour, 96, 64);
        raw.open();
        ASSERT_TRUE(raw.start(CameraMode{cv::Size(96, 64), c.format}));
        CameraFrame twin;
        CameraFrame frame;
        ASSERT_TRUE(colour.read(twin, kWait));
        ASSERT_TRUE(raw.read(frame, kWait));
        EXPECT_EQ(frame.format.layout, c.format.layout);
        EXPECT_EQ(frame.format.significant_bits, c.format.significant_bits);
        ASSERT_EQ(frame.image.type(), c.type);
        ASSERT_EQ(frame.image.size(), cv::Size(96, 64));
        const int scale = c.type == CV_16UC1 ? 257 : 1;
        cv::Mat grey;
        cv::cvtColor(twin.image, grey, cv::COLOR_BGR2GRAY);
        int wrong = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 96; ++x) {
                // R G / G B from the top-left corner.
                const int channel = c.format.layout == SensorLayout::Mono ? -1
                                    : y % 2 == 0                          ? (x % 2 == 0 ? 2 : 1)
                                                                          : (x % 2 == 0 ? 1 : 0);
                const int expected = (channel < 0 ? grey.at<unsigned char>(y, x)
                                                  : twin.image.at<cv::Vec3b>(y, x)[channel]) *
                                     scale;
                const int got = c.type == CV_16UC1 ? frame.image.at<std::uint16_t>(y, x)
                                                   : frame.image.at<unsigned char>(y, x);
                wrong += got != expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(TestCamera, AFormatItLacksIsRefusedAndTheModeStays) {
    TestCamera cam(unpaced());
    cam.open();
    ASSERT_TRUE(cam.start(CameraMode{cv::Size(64, 48), {SensorLayout::Mono, 16}}));
    EXPECT_FALSE(cam.start(CameraMode{cv::Size(32, 32), {SensorLayout::BayerGRBG, 8}}));
    EXPECT_FALSE(cam.start(CameraMode{cv::Size(32, 32), {SensorLayout::Mono, 12}}));
    CameraFrame frame;
    ASSERT_TRUE(cam.read(frame, kWait));
    EXPECT_EQ(frame.image.size(), cv::Size(64, 48));
    EXPECT_EQ(frame.image.type(), CV_16UC1);
    EXPECT_EQ(frame.format.layout, SensorLayout::Mono);
    // Back to colour: the frames are BGR again.
    ASSERT_TRUE(cam.start(CameraMode{cv::Size(64, 48), {}}));
    EXPECT_EQ(read_one(cam).type(), CV_8UC3);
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
    // Another test in the same process may have left "0" here, which would hide the default.
    qunsetenv("NIGHTCOMB_TEST_CAMERA_FPS");
    const TestCameraOptions options = test_camera_options_from_env();
    EXPECT_TRUE(options.scene_image.isEmpty());
    EXPECT_EQ(options.fps, 30.0);
}

}  // namespace
}  // namespace nightcomb
