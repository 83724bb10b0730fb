// The INDI camera against the CCD simulator of a private indiserver (IndiTestServer.h).

#include "capture/CameraBackend.h"
#include "capture/CameraCatalog.h"
#include "capture/IndiCamera.h"
#include "capture/IndiCatalog.h"
#include "capture/VideoDevices.h"
#include "tests/capture/IndiTestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <opencv2/core.hpp>

#if defined(__SANITIZE_ADDRESS__)
// libindiclient 1.9.9 frees the address of its local-socket connection as a smaller type than it
// made it (SocketAddress::afUnix, TcpSocketPrivate::connectSocket): a size mismatch in the
// library, not here. Only this program connects over that socket.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}
#endif

namespace nightcomb {
namespace {

using namespace std::chrono_literals;
using test::indi_server;
using test::IndiTestServer;

const QString DEVICE = QString::fromLatin1(IndiTestServer::DEVICE);

// The simulator's frames end on its poll timer (1 s by default): each camera opened here sets it
// to 10 ms.
class IndiCameraTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        if (!indi_server().running()) {
            GTEST_SKIP() << "no INDI server for this test: "
                         << indi_server().why_not().toStdString();
        }
    }

    // An open camera (on the local socket unless told), connected.
    std::unique_ptr<IndiCamera> open_camera(const QString& address = QString()) {
        auto camera = std::make_unique<IndiCamera>(
            parse_indi_server(address.isEmpty() ? indi_server().socket_address() : address),
            DEVICE);
        QString error;
        EXPECT_TRUE(camera->open(&error, 20s)) << error.toStdString();
        // The driver takes its default poll period again as it connects.
        EXPECT_TRUE(
            indi_server().set({QStringLiteral("CCD Simulator.POLLING_PERIOD.PERIOD_MS=10")}));
        return camera;
    }

    // Reads until a frame comes, or Lost, within a generous bound.
    static IndiCamera::Read next_frame(IndiCamera& camera, CameraFrame& frame) {
        for (int i = 0; i < 300; ++i) {
            const IndiCamera::Read r = camera.next_frame(frame, 100ms);
            if (r != IndiCamera::Read::Timeout) {
                return r;
            }
        }
        return IndiCamera::Read::Timeout;
    }
};

// The control of that id, or a failure naming it.
const IndiControl* control_of(const std::vector<IndiControl>& controls, const char* id) {
    for (const IndiControl& c : controls) {
        if (c.id == QLatin1String(id)) {
            return &c;
        }
    }
    ADD_FAILURE() << "no control " << id;
    return nullptr;
}

// 16-bit samples that cover the whole range and differ between files, so a frame shows which
// file it came from and any byte swapped or sample shifted.
cv::Mat pattern_image(int width, int height, int seed) {
    cv::Mat image(height, width, CV_16UC1);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(image, cv::RNG::UNIFORM, 0, 65536);
    image.at<std::uint16_t>(0, 0) = static_cast<std::uint16_t>(seed);
    image.at<std::uint16_t>(0, 1) = 0;
    image.at<std::uint16_t>(0, 2) = 65535;
    return image;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

TEST_F(IndiCameraTest, DeliversSixteenBitMonoFramesOfTheSensor) {
    auto camera = open_camera();
    ASSERT_TRUE(camera->is_open());
    ASSERT_TRUE(camera->set_roi(cv::Rect()).ok);
    ASSERT_TRUE(camera->set_control_by_id(QStringLiteral("exposure"), 10.0).ok);
    QString error;
    ASSERT_TRUE(camera->start(&error)) << error.toStdString();
    CameraFrame frame;
    ASSERT_EQ(next_frame(*camera, frame), IndiCamera::Read::Frame);
    EXPECT_EQ(frame.image.type(), CV_16UC1);
    EXPECT_EQ(frame.image.cols, 1280);
    EXPECT_EQ(frame.image.rows, 1024);
    EXPECT_EQ(frame.format.layout, SensorLayout::Mono);
    EXPECT_EQ(frame.format.significant_bits, 16);
    camera->pause();
}

// Discovery lists the camera of a server over its socket and over TCP, and skips a server that
// does not answer with a console line instead of failing the list.
TEST_F(IndiCameraTest, DiscoveryListsTheCamerasOfEachServerAndSkipsOneThatDoesNotAnswer) {
    QStringList console;
    const QString dead = QStringLiteral("127.0.0.1:7699");
    const auto found =
        IndiCamera::discover({indi_server().socket_address(), dead, indi_server().tcp_address()},
                             [&](const QString& line) { console.append(line); });
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].device, DEVICE);
    EXPECT_EQ(found[0].server, indi_server().socket_address());
    EXPECT_EQ(found[1].device, DEVICE);
    EXPECT_EQ(found[1].server, indi_server().tcp_address());
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console[0].contains(dead)) << console[0].toStdString();
    EXPECT_TRUE(console[0].contains(QLatin1String("does not answer")));
}

// The controls come from the device, with the ranges its later updates carry (CCD_FRAME's are
// not in its definition).
TEST_F(IndiCameraTest, ControlsCarryTheDevicesRangesInItsUnits) {
    auto camera = open_camera();
    ASSERT_TRUE(camera->set_roi(cv::Rect()).ok);
    const auto controls = camera->indi_controls();
    struct Case {
        const char* id;
        double min, max;
        const char* unit;
    };
    const Case cases[] = {
        {"roi_x", 0, 1279, "px"},      {"roi_y", 0, 1023, "px"}, {"roi_width", 1, 1280, "px"},
        {"roi_height", 1, 1024, "px"}, {"binning", 1, 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const IndiControl* control = control_of(controls, c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->min, c.min);
        EXPECT_EQ(control->max, c.max);
        EXPECT_EQ(control->unit, QLatin1String(c.unit));
    }
    const IndiControl* exposure = control_of(controls, "exposure");
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->unit, QLatin1String("ms"));
    EXPECT_GT(exposure->max, 1000.0);  // seconds on the wire, milliseconds here
    const IndiControl* gain = control_of(controls, "gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_LT(gain->min, gain->max);
    const IndiControl* depth = control_of(controls, "depth");
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->value, 16);
    const IndiControl* bayer = control_of(controls, "bayer");
    ASSERT_NE(bayer, nullptr);
    EXPECT_EQ(bayer->text, QLatin1String("none"));
}

// A control is sent as the camera's own number and read back as the camera took it; a value
// past its range is clamped to it, never sent as is.
TEST_F(IndiCameraTest, SetControlsAreReadBackAsTheCameraTookThem) {
    auto camera = open_camera();
    const auto before = camera->indi_controls();
    const IndiControl* gain = control_of(before, "gain");
    ASSERT_NE(gain, nullptr);
    const double max = gain->max;
    struct Case {
        const char* id;
        double value, taken;
    };
    const Case cases[] = {
        {"gain", 42, 42},  {"gain", max + 1000, max}, {"offset", 7, 7},
        {"binning", 2, 2}, {"binning", 1, 1},         {"exposure", 25, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.value));
        const IndiSetResult result = camera->set_control_by_id(QLatin1String(c.id), c.value);
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.value, c.taken);
        const auto after = camera->indi_controls();
        const IndiControl* control = control_of(after, c.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->value, c.taken);
    }
    EXPECT_EQ(indi_server().get(QStringLiteral("CCD_GAIN.GAIN")).toDouble(), max);
    EXPECT_EQ(indi_server().get(QStringLiteral("CCD_OFFSET.OFFSET")).toDouble(), 7.0);
    const IndiSetResult unknown = camera->set_control_by_id(QStringLiteral("focus"), 1);
    EXPECT_FALSE(unknown.ok);
    EXPECT_FALSE(unknown.error.isEmpty());
}

// The window's region call reaches CCD_FRAME too and answers with the region as taken; the
// whole sensor is answered as the full frame (an empty rectangle).
TEST_F(IndiCameraTest, RegionCallAnswersAsTheCameraTookIt) {
    auto camera = open_camera();
    CameraBackend& backend = *camera;
    const RegionResult part = backend.set_region(cv::Rect(101, 51, 640, 480));
    ASSERT_TRUE(part.taken) << part.reason.toStdString();
    EXPECT_EQ(part.region, camera->roi());
    EXPECT_EQ(part.region.size(), cv::Size(640, 480));
    const RegionResult whole = backend.set_region(cv::Rect());
    ASSERT_TRUE(whole.taken) << whole.reason.toStdString();
    EXPECT_TRUE(whole.region.empty());
    EXPECT_EQ(camera->roi(), cv::Rect(0, 0, 1280, 1024));
}

// The region of interest goes out as CCD_FRAME and the frames follow it; an empty one is the
// full frame again.
TEST_F(IndiCameraTest, RegionOfInterestShapesTheFrames) {
    auto camera = open_camera();
    ASSERT_TRUE(camera->set_control_by_id(QStringLiteral("exposure"), 1.0).ok);
    QString error;
    ASSERT_TRUE(camera->start(&error));
    struct Case {
        cv::Rect roi;
        cv::Size frame;
    };
    const Case cases[] = {
        {cv::Rect(100, 50, 640, 480), cv::Size(640, 480)},
        {cv::Rect(0, 0, 320, 200), cv::Size(320, 200)},
        {cv::Rect(), cv::Size(1280, 1024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame.width);
        const IndiSetResult result = camera->set_roi(c.roi);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        if (!c.roi.empty()) {
            EXPECT_EQ(camera->roi(), c.roi);
        }
        // Frames of exposures begun before the change may still come: wait for the new size.
        CameraFrame frame;
        bool seen = false;
        for (int i = 0; i < 200 && !seen; ++i) {
            ASSERT_EQ(next_frame(*camera, frame), IndiCamera::Read::Frame);
            seen = frame.image.size() == c.frame;
        }
        EXPECT_TRUE(seen);
    }
    camera->pause();
}

// Frames are the server's samples bit for bit: the simulator's directory mode sends the FITS
// files of a folder in turn, and each frame must equal one of them, with the mosaic their
// BAYERPAT names.
TEST_F(IndiCameraTest, FramesAreTheFilesSamplesBitExactWithTheirPattern) {
    struct Case {
        const char* name;
        QString bayer;
        SensorLayout layout;
    };
    const Case cases[] = {
        {"mono", QString(), SensorLayout::Mono},
        {"bayer", QStringLiteral("GRBG"), SensorLayout::BayerGRBG},
    };
    auto camera = open_camera();
    ASSERT_TRUE(camera->set_control_by_id(QStringLiteral("exposure"), 1.0).ok);
    int seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = path(QLatin1String(c.name));
        ASSERT_TRUE(QDir().mkpath(folder));
        std::vector<cv::Mat> images;
        for (int i = 0; i < 3; ++i) {
            images.push_back(pattern_image(64 + 2 * i, 48, seed++));
            QFile file(QDir(folder).filePath(QStringLiteral("frame_%1.fits").arg(i)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(test::fits_file_of(images.back(), c.bayer));
        }
        ASSERT_TRUE(indi_server().set(
            {QStringLiteral("CCD Simulator.CCD_DIRECTORY_LOCATION.LOCATION=") + folder}));
        ASSERT_TRUE(indi_server().set(
            {QStringLiteral("CCD Simulator.CCD_DIRECTORY_TOGGLE.INDI_ENABLED=On")}));
        QString error;
        ASSERT_TRUE(camera->start(&error));
        std::vector<bool> seen(images.size(), false);
        int frames = 0;
        while (std::count(seen.begin(), seen.end(), true) < 3 && frames < 300) {
            CameraFrame frame;
            ASSERT_EQ(next_frame(*camera, frame), IndiCamera::Read::Frame);
            ++frames;
            for (std::size_t i = 0; i < images.size(); ++i) {
                if (same(frame.image, images[i])) {
                    seen[i] = true;
                    EXPECT_EQ(frame.format.layout, c.layout);
                    EXPECT_EQ(frame.format.significant_bits, 16);
                }
            }
        }
        camera->pause();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 3) << "after " << frames << " frames";
        // Both switches named: the simulator keeps reading the folder while its Enabled is
        // left on, and the next test of this server would get the folder's frames.
        ASSERT_TRUE(indi_server().set({QStringLiteral(
            "CCD Simulator.CCD_DIRECTORY_TOGGLE.INDI_ENABLED;INDI_DISABLED=Off;On")}));
        ASSERT_TRUE(test::wait_until([] {
            return indi_server().get(QStringLiteral("CCD_DIRECTORY_TOGGLE.INDI_ENABLED")) ==
                   QLatin1String("Off");
        }));
        // Reading the folder made the simulated sensor the files' size: back to its own, so
        // the next case (and test) of this server sees the sensor as it was.
        ASSERT_TRUE(indi_server().set({QStringLiteral(
            "CCD Simulator.SIMULATOR_SETTINGS.SIM_XRES;SIM_YRES=1280;1024")}));
        // Frames of the folder still on their way are read off before the next case.
        CameraFrame rest;
        while (camera->next_frame(rest, 200ms) == IndiCamera::Read::Frame) {
        }
    }
}

// Pins the one-of-many trap: the library's sendNewSwitch(dev, prop, elem) leaves the switch that
// was on still on, so going back from Dark to Light sent both and the camera stayed on Dark.
TEST_F(IndiCameraTest, OneOfManySwitchesGoOutWithOnlyTheChosenOneOn) {
    auto camera = open_camera();
    const auto controls = camera->indi_controls();
    const IndiControl* type = control_of(controls, "frame_type");
    ASSERT_NE(type, nullptr);
    const int light = static_cast<int>(type->items.indexOf(QStringLiteral("Light")));
    const int dark = static_cast<int>(type->items.indexOf(QStringLiteral("Dark")));
    ASSERT_GE(light, 0);
    ASSERT_GE(dark, 0);
    for (int index : {dark, light, dark, light}) {
        SCOPED_TRACE(type->items[index].toStdString());
        const IndiSetResult result = camera->set_control_by_id(QStringLiteral("frame_type"), index);
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.value, index);
        const bool is_dark = index == dark;
        EXPECT_EQ(indi_server().get(QStringLiteral("CCD_FRAME_TYPE.FRAME_DARK")),
                  is_dark ? QLatin1String("On") : QLatin1String("Off"));
        EXPECT_EQ(indi_server().get(QStringLiteral("CCD_FRAME_TYPE.FRAME_LIGHT")),
                  is_dark ? QLatin1String("Off") : QLatin1String("On"));
    }
}

// Pins the number trap: sendNewNumber(dev, prop, elem, v) writes into the library's copy that
// the socket thread rewrites with the exposure's countdown, so requests went out as 0 s. Every
// frame must be exposed for what was set, also after a change.
TEST_F(IndiCameraTest, EveryExposureGoesOutAsSet) {
    auto camera = open_camera();
    ASSERT_TRUE(camera->set_roi(cv::Rect(0, 0, 160, 120)).ok);
    // As the camera took it: a sensor an earlier test of this server left smaller clamps it.
    const cv::Size region = camera->roi().size();
    ASSERT_TRUE(camera->set_control_by_id(QStringLiteral("exposure"), 10.0).ok);
    QString error;
    ASSERT_TRUE(camera->start(&error));
    int frames = 0;
    for (int read = 0; frames < 40; ++read) {
        CameraFrame frame;
        ASSERT_EQ(next_frame(*camera, frame), IndiCamera::Read::Frame);
        if (frame.image.size() != region) {
            // Begun before the region changed; a region that never arrives fails, not hangs.
            ASSERT_LT(read, 200) << "frames stay " << frame.image.cols << "x" << frame.image.rows;
            continue;
        }
        ++frames;
        EXPECT_NEAR(camera->last_frame_exposure_ms(), 10.0, 1e-6) << "frame " << frames;
    }
    ASSERT_TRUE(camera->set_control_by_id(QStringLiteral("exposure"), 20.0).ok);
    // One exposure may have gone out before the change; after it, each is the new one.
    CameraFrame frame;
    bool changed = false;
    for (int i = 0; i < 5 && !changed; ++i) {
        ASSERT_EQ(next_frame(*camera, frame), IndiCamera::Read::Frame);
        changed = std::abs(camera->last_frame_exposure_ms() - 20.0) < 1e-6;
    }
    EXPECT_TRUE(changed);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(next_frame(*camera, frame), IndiCamera::Read::Frame);
        EXPECT_NEAR(camera->last_frame_exposure_ms(), 20.0, 1e-6);
    }
    camera->pause();
}

// A capture thread that stops reading never holds up the library's thread: the hand-over keeps
// at most its few newest frames and counts the ones it drops.
TEST_F(IndiCameraTest, SlowConsumerGetsTheNewestFramesAndCountedDrops) {
    auto camera = open_camera();
    ASSERT_TRUE(camera->set_roi(cv::Rect(0, 0, 64, 48)).ok);
    ASSERT_TRUE(camera->set_control_by_id(QStringLiteral("exposure"), 1.0).ok);
    QString error;
    ASSERT_TRUE(camera->start(&error));
    std::size_t most_waiting = 0;
    EXPECT_TRUE(test::wait_until([&] {
        most_waiting = std::max(most_waiting, camera->frames_waiting());
        return camera->dropped_frames() >= 20;
    }));
    EXPECT_LE(most_waiting, IndiCamera::HAND_OVER_FRAMES);
    // Still delivering: the library's thread was never blocked.
    const long long dropped = camera->dropped_frames();
    CameraFrame frame;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(next_frame(*camera, frame), IndiCamera::Read::Frame);
    }
    EXPECT_GE(camera->dropped_frames(), dropped);
    camera->pause();
}

// A driver that crashes is restarted by the server (removeDevice, newDevice, disconnected): the
// camera connects it again with the settings it had and frames go on, with the restart told.
TEST_F(IndiCameraTest, DriverRestartIsFollowedByAReconnectWithTheSameSettings) {
    auto camera = open_camera();
    ASSERT_TRUE(camera->set_roi(cv::Rect(10, 20, 200, 100)).ok);
    ASSERT_TRUE(camera->set_control_by_id(QStringLiteral("gain"), 33).ok);
    ASSERT_TRUE(camera->set_control_by_id(QStringLiteral("exposure"), 5.0).ok);
    QString error;
    ASSERT_TRUE(camera->start(&error));
    CameraFrame frame;
    ASSERT_EQ(next_frame(*camera, frame), IndiCamera::Read::Frame);
    const pid_t driver = indi_server().driver_pid();
    ASSERT_GT(driver, 0);
    ASSERT_EQ(::kill(driver, SIGKILL), 0);
    ASSERT_TRUE(test::wait_until([&] { return camera->reconnects() >= 1; }, 60000));
    EXPECT_GE(camera->restarts(), 1);
    // The restarted driver polls at its default 1 s; frames come all the same, at the region set.
    indi_server().set({QStringLiteral("CCD Simulator.POLLING_PERIOD.PERIOD_MS=10")});
    bool sized = false;
    for (int i = 0; i < 50 && !sized; ++i) {
        ASSERT_EQ(next_frame(*camera, frame), IndiCamera::Read::Frame);
        sized = frame.image.size() == cv::Size(200, 100);
    }
    EXPECT_TRUE(sized);
    // The restarted driver may define its frame property again after its first frames (seen on
    // two loaded cores: frames of the region came while the camera's copy of CCD_FRAME was gone
    // for a moment): the copy catches up, within a bound.
    EXPECT_TRUE(test::wait_until([&] { return camera->roi() == cv::Rect(10, 20, 200, 100); }))
        << camera->roi();
    EXPECT_EQ(indi_server().get(QStringLiteral("CCD_GAIN.GAIN")).toDouble(), 33.0);
    const QString notices = camera->take_notices().join('\n');
    EXPECT_TRUE(notices.contains(QLatin1String("driver restarted"))) << notices.toStdString();
    EXPECT_TRUE(notices.contains(QLatin1String("reconnected with the same settings")));
    camera->pause();
}

// The camera list offers the server's camera after the webcams, under an index the back-end
// factory turns into that INDI camera, which the capture thread then drives through the seam.
TEST_F(IndiCameraTest, DiscoveredCameraIsABackEndTheCaptureThreadCanDrive) {
    const QString dead = QStringLiteral("127.0.0.1:7699");
    test::StdoutCapture out;
    const DeviceMap map = get_video_devices(DiscoveryRoots{path("sys"), path("dev")},
                                            {indi_server().socket_address(), dead});
    const QString name = DEVICE + QStringLiteral(" (INDI %1)").arg(indi_server().socket_address());
    ASSERT_TRUE(map.contains(name)) << out.text().toStdString();
    EXPECT_TRUE(out.text().contains(dead + QStringLiteral(" does not answer")));
    const int index = map.value(name);
    EXPECT_GE(index, INDI_CAMERA_INDEX_BASE);

    std::unique_ptr<CameraBackend> camera = make_camera_backend(index);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->open());
    EXPECT_TRUE(camera->is_open());
    EXPECT_EQ(camera->display_name(), DEVICE);
    QStringList names;
    for (const CameraControl& c : camera->controls()) {
        names << c.name;
    }
    for (const QString& wanted : {EXPOSURE_CONTROL, GAIN_CONTROL, QStringLiteral("Offset"),
                                  QStringLiteral("Binning"), QStringLiteral("ROI width"),
                                  QStringLiteral("Frame type"), QStringLiteral("Bayer pattern")}) {
        EXPECT_TRUE(names.contains(wanted)) << wanted.toStdString();
    }
    const ControlResult gain = camera->set_control(GAIN_CONTROL, 12);
    EXPECT_TRUE(gain.taken) << gain.reason.toStdString();
    EXPECT_EQ(gain.value, 12);
    const ControlResult refused = camera->set_control(QStringLiteral("Pixel depth"), 8);
    EXPECT_FALSE(refused.taken);
    EXPECT_FALSE(refused.reason.isEmpty());
    EXPECT_TRUE(camera->set_control(EXPOSURE_CONTROL, 2).taken);
    EXPECT_TRUE(camera->set_control(QStringLiteral("ROI width"), 320).taken);
    const auto modes = camera->modes();
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].size.width, 320);
    EXPECT_EQ(modes[0].format.layout, SensorLayout::Mono);
    EXPECT_EQ(modes[0].format.significant_bits, 16);
    // The window's webcam size does not reshape an INDI camera's frames.
    ASSERT_TRUE(camera->start(CameraMode{cv::Size(640, 480), {}}));
    CameraFrame frame;
    ASSERT_TRUE(test::wait_until([&] { return camera->read(frame, 50ms); }));
    EXPECT_EQ(frame.image.cols, 320);
    camera->stop();
    EXPECT_FALSE(camera->is_open());
    EXPECT_FALSE(camera->read(frame, 10ms));
}

// The catalog's INDI source lists the server's camera by its device name with the server as
// detail, and make_camera_backend makes that camera from the entry alone.
TEST_F(IndiCameraTest, CatalogEntryNamesTheCameraAndItsServer) {
    CameraDiscoveryOptions options;
    options.roots = DiscoveryRoots{path("sys"), path("dev")};
    options.indi_servers = QStringList{indi_server().socket_address()};
    const std::vector<CameraEntry> entries = CameraCatalog::standard(options).list();
    const CameraEntry wanted{INDI_BACKEND, DEVICE, indi_server().socket_address(), -1};
    ASSERT_NE(std::find(entries.begin(), entries.end(), wanted), entries.end());
    std::unique_ptr<CameraBackend> camera = make_camera_backend(wanted);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->open());
    EXPECT_EQ(camera->display_name(), DEVICE);
    camera->stop();
}

}  // namespace
}  // namespace nightcomb
