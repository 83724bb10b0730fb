// Camera discovery on fake Video4Linux trees and on the other-platform probe.

#include "capture/VideoDevices.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <QDir>
#include <stdexcept>
#include <vector>

namespace nightcomb {
namespace {

using Entries = std::vector<std::pair<QString, int>>;

// One folder under the fake sysfs root. The name becomes the content of its "name" file, written
// as it stands, so a row can include stray spaces and a newline.
struct SysEntry {
    const char* entry;
    const char* name;  // nullptr: no name file
};

// Input and outcome of one discovery run. The expected entries are compared as a sequence, so
// their order counts as well as their content.
struct DiscoveryCase {
    const char* case_name;
    std::vector<SysEntry> sysfs;
    std::vector<const char*> dev_nodes;
    Entries expected;
};

class DiscoveryTest : public test::TempDirTest {
  protected:
    // Builds a separate tree for the case, in a folder named after it with underscores for spaces,
    // so rows run in one test do not see each other's entries. Both roots are created even when
    // the row has nothing to put in them.
    DiscoveryRoots build(const DiscoveryCase& c) {
        const QString base = path(QString::fromUtf8(c.case_name).replace(' ', '_'));
        DiscoveryRoots roots{base + "/sys", base + "/dev"};
        QDir().mkpath(roots.sysfs);
        QDir().mkpath(roots.dev);
        for (const auto& e : c.sysfs) {
            QDir().mkpath(roots.sysfs + "/" + e.entry);
            if (e.name != nullptr) {
                QFile f(roots.sysfs + "/" + e.entry + "/name");
                EXPECT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(e.name);
            }
        }
        // The device nodes are plain empty files, so discovery has to accept them by name without
        // opening a real device.
        for (const char* node : c.dev_nodes) {
            QFile f(roots.dev + "/" + node);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        }
        return roots;
    }
};

TEST_F(DiscoveryTest, LinuxTable) {
    // The rows show three stages. Named sysfs entries win, and then the device nodes are not
    // added: video0 is absent beside "USB Camera" at 3. With no usable sysfs entry, the nodes
    // video0 and video1 are listed, but video2 is not. With neither, a single default entry at
    // index 0 remains, so the list does not come back empty.
    const std::vector<DiscoveryCase> cases = {
        {"nothing at all", {}, {}, {{"Alapértelmezett kamera", 0}}},
        {"only dev video1", {}, {"video1"}, {{"Kamera /dev/video1", 1}}},
        {"dev video0 and video1",
         {},
         {"video0", "video1", "video2"},
         {{"Kamera /dev/video0", 0}, {"Kamera /dev/video1", 1}}},
        {"name trimmed", {{"video3", "  USB Camera\n"}}, {"video0"}, {{"USB Camera", 3}}},
        {"metadata left out",
         {{"video0", "USB Camera"}, {"video1", "UVC Camera METADATA"}},
         {},
         {{"USB Camera", 0}}},
        {"unnumbered and nameless skipped",
         {{"video", "A"}, {"videoX", "B"}, {"video4", nullptr}, {"radio0", "C"}},
         {},
         {{"Alapértelmezett kamera", 0}}},
        {"all skipped falls back to dev nodes",
         {{"video1", "Foo Metadata"}},
         {"video0"},
         {{"Kamera /dev/video0", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.case_name);
        const DiscoveryRoots roots = build(c);
        // No probe is given on the Linux side, so the result has to come from the two folders
        // alone.
        const DeviceMap map = discover_devices(DiscoveryPlatform{true, nullptr}, roots);
        EXPECT_EQ(map.entries(), c.expected);
    }
}

TEST_F(DiscoveryTest, SameNameKeepsTheIndexListedLast) {
    const DiscoveryRoots roots =
        build({"same name",
               {{"video0", "USB Camera"}, {"video2", "USB Camera"}, {"video5", "Other"}},
               {},
               {}});
    // The filesystem decides the listing order; the later of the two must win.
    const QStringList listing =
        QDir(roots.sysfs)
            .entryList({"video*"}, QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
    // If the listing is video2, video5, video0, the positions are 2 for video0 and 0 for video2,
    // so index 0 is expected. This relies on discovery meeting the entries in the same unsorted
    // order as the listing above.
    const int later = listing.indexOf("video0") > listing.indexOf("video2") ? 0 : 2;
    const DeviceMap map = discover_devices(DiscoveryPlatform{true, nullptr}, roots);
    // Three entries give two, because the display name is the key and equal names share one slot.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.value("USB Camera"), later);
    EXPECT_EQ(map.value("Other"), 5);
}

TEST(DiscoveryOtherPlatform, Table) {
    struct Case {
        const char* name;
        std::function<bool()> probe;
        Entries expected;
    };
    // The label tells the outcomes apart: a device that opens gets "(0)" in its name, while a
    // probe that fails or throws gives the plain default. Index 0 is offered in all three rows.
    const std::vector<Case> cases = {
        {"device 0 opens", [] { return true; }, {{"Alapértelmezett Kamera (0)", 0}}},
        {"device 0 does not open", [] { return false; }, {{"Alapértelmezett kamera", 0}}},
        {"probe error ignored",
         []() -> bool { throw std::runtime_error("no backend"); },
         {{"Alapértelmezett kamera", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceMap map = discover_devices(DiscoveryPlatform{false, c.probe}, {});
        EXPECT_EQ(map.entries(), c.expected);
    }
}

TEST_F(DiscoveryTest, PrintsOneLineAndOffersNoTestCameraByDefault) {
    // A value set by another test or by the caller's shell would add the simulated camera to the
    // list.
    qunsetenv("NIGHTCOMB_TEST_CAMERA");
    const DiscoveryRoots roots = build({"plain", {{"video0", "Cam"}}, {}, {}});
    // The capture has to exist before the call, or the line would be printed past it.
    test::StdoutCapture out;
    const DeviceMap map = get_video_devices(roots);
    EXPECT_EQ(out.text(), QString("[INFO] Kamerák keresése...\n"));
    EXPECT_EQ(map.entries(), (Entries{{"Cam", 0}}));
}

TEST_F(DiscoveryTest, TestCameraComesFirstWhenAskedFor) {
    qputenv("NIGHTCOMB_TEST_CAMERA", "1");
    const DiscoveryRoots roots = build({"with test camera", {{"video0", "Cam"}}, {}, {}});
    const DeviceMap map = get_video_devices(roots);
    EXPECT_EQ(map.entries(),
              (Entries{{QString::fromUtf8(TEST_CAMERA_NAME), TEST_CAMERA_INDEX}, {"Cam", 0}}));
    // Clears the variable so that later tests in this process do not find the extra entry.
    qunsetenv("NIGHTCOMB_TEST_CAMERA");
}

}  // namespace
}  // namespace nightcomb
