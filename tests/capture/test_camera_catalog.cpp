// Camera discovery across back ends: what the standard catalog lists from a fake Video4Linux
// tree and the simulated camera, sources added after them, a failing source, finding a camera
// by name or node, and the back end made for an entry.

#include "capture/CameraCatalog.h"
#include "capture/TestCamera.h"
#include "capture/VideoCaptureCamera.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <stdexcept>

namespace nightcomb {
namespace {

class CameraCatalogTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        qunsetenv("NIGHTCOMB_TEST_CAMERA");
    }
    void TearDown() override {
        qunsetenv("NIGHTCOMB_TEST_CAMERA");
        test::TempDirTest::TearDown();
    }
    // A Video4Linux tree with these (entry, name) pairs.
    DiscoveryRoots tree(const std::vector<std::pair<const char*, const char*>>& devices) {
        DiscoveryRoots roots{path("sys"), path("dev")};
        QDir().mkpath(roots.sysfs);
        QDir().mkpath(roots.dev);
        for (const auto& [entry, name] : devices) {
            QDir().mkpath(roots.sysfs + "/" + entry);
            QFile f(roots.sysfs + "/" + entry + "/name");
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(name);
        }
        return roots;
    }
    CameraDiscoveryOptions options(const DiscoveryRoots& roots) {
        CameraDiscoveryOptions o;
        o.roots = roots;
        return o;
    }
};

using Entries = std::vector<CameraEntry>;

TEST_F(CameraCatalogTest, ListsWebcamsWithTheirNodesAndTheIndicesTheyHadBefore) {
    const DiscoveryRoots roots = tree(
        {{"video0", "USB Camera"}, {"video2", "Lunar Cam"}, {"video1", "USB Camera Metadata"}});
    const Entries entries = CameraCatalog::standard(options(roots)).list();
    ASSERT_EQ(entries.size(), 2u);
    // The same names and indices the window's device list holds.
    const DeviceMap devices = discover_devices(DiscoveryPlatform{true, nullptr}, roots);
    for (const CameraEntry& entry : entries) {
        SCOPED_TRACE(entry.name.toStdString());
        EXPECT_EQ(entry.backend, V4L2_BACKEND);
        EXPECT_EQ(devices.value(entry.name), entry.index);
        EXPECT_EQ(entry.detail, QStringLiteral("/dev/video%1").arg(entry.index));
    }
}

TEST_F(CameraCatalogTest, TheSimulatedCameraComesFirstOnlyWhenAskedFor) {
    const DiscoveryRoots roots = tree({{"video0", "Cam"}});
    EXPECT_EQ(CameraCatalog::standard(options(roots)).list(),
              (Entries{{V4L2_BACKEND, "Cam", "/dev/video0", 0}}));
    qputenv("NIGHTCOMB_TEST_CAMERA", "1");
    EXPECT_EQ(CameraCatalog::standard(options(roots)).list(),
              (Entries{{TEST_BACKEND, QString::fromUtf8(TEST_CAMERA_NAME), "simulated",
                        TEST_CAMERA_INDEX},
                       {V4L2_BACKEND, "Cam", "/dev/video0", 0}}));
}

// Regression guard: the window's list offers a default camera when none is found; the catalog
// (what --list prints) names only cameras that are there.
TEST_F(CameraCatalogTest, NoCameraMadeUpWhenThereIsNone) {
    const DiscoveryRoots roots = tree({});
    EXPECT_TRUE(CameraCatalog::standard(options(roots)).list().empty());
    EXPECT_EQ(discover_devices(DiscoveryPlatform{true, nullptr}, roots).size(), 1u);
    const CameraSource elsewhere =
        video_device_source(roots, DiscoveryPlatform{false, [] { return true; }});
    EXPECT_EQ(elsewhere.list(),
              (Entries{{OPENCV_BACKEND, "Alapértelmezett Kamera (0)", "device 0", 0}}));
    EXPECT_TRUE(
        video_device_source(roots, DiscoveryPlatform{false, [] { return false; }}).list().empty());
}

TEST_F(CameraCatalogTest, AddedSourcesFollowAndAFailingOneHidesNoOther) {
    const DiscoveryRoots roots = tree({{"video0", "Cam"}});
    CameraCatalog catalog = CameraCatalog::standard(options(roots));
    catalog.add_source(
        {INDI_BACKEND, []() -> Entries { throw std::runtime_error("server gone"); }});
    catalog.add_source({INDI_BACKEND, [] {
                            return Entries{{INDI_BACKEND, "CCD Simulator", "localhost:7624", -1}};
                        }});
    test::StdoutCapture out;
    const Entries entries = catalog.list();
    EXPECT_EQ(entries, (Entries{{V4L2_BACKEND, "Cam", "/dev/video0", 0},
                                {INDI_BACKEND, "CCD Simulator", "localhost:7624", -1}}));
    EXPECT_TRUE(out.text().contains("server gone")) << out.text().toStdString();
}

TEST(FindCamera, ByNameThenByDetail) {
    const Entries entries = {{V4L2_BACKEND, "USB Camera", "/dev/video0", 0},
                             {V4L2_BACKEND, "/dev/video0", "/dev/video4", 4},
                             {INDI_BACKEND, "CCD Simulator", "localhost:7624", -1}};
    struct Case {
        const char* asked;
        int found;  // position in entries, -1: none
    };
    const std::vector<Case> cases = {
        {"USB Camera", 0},
        {"CCD Simulator", 2},
        {"/dev/video4", 1},
        // A name beats a node of the same spelling.
        {"/dev/video0", 1},
        {"usb camera", -1},
        {"Nothing", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const auto found = find_camera(entries, QString::fromUtf8(c.asked));
        ASSERT_EQ(found.has_value(), c.found >= 0);
        if (found) {
            EXPECT_EQ(*found, entries[static_cast<std::size_t>(c.found)]);
        }
    }
}

TEST(MakeCameraBackend, ChosenByTheEntrysBackEndWithoutTouchingADevice) {
    qputenv("NIGHTCOMB_TEST_CAMERA", "1");
    EXPECT_NE(dynamic_cast<TestCamera*>(
                  make_camera_backend(camera_entry_for_index(TEST_CAMERA_INDEX)).get()),
              nullptr);
    const auto webcam = make_camera_backend(CameraEntry{V4L2_BACKEND, "Cam", "/dev/video7", 7});
    ASSERT_NE(dynamic_cast<VideoCaptureCamera*>(webcam.get()), nullptr);
    EXPECT_FALSE(webcam->is_open());
    EXPECT_EQ(webcam->display_name(), "/dev/video7");
    // A bare index stands for the same as before: the webcam of that index.
    EXPECT_EQ(camera_entry_for_index(3),
              (CameraEntry{V4L2_BACKEND, "/dev/video3", "/dev/video3", 3}));
    EXPECT_NE(dynamic_cast<VideoCaptureCamera*>(make_camera_backend(3).get()), nullptr);
    // A back end this build lacks makes nothing; the loop then idles as without a camera.
    EXPECT_EQ(make_camera_backend(CameraEntry{"nosuch", "X", "", -1}), nullptr);
    qunsetenv("NIGHTCOMB_TEST_CAMERA");
}

}  // namespace
}  // namespace nightcomb
