#pragma once
// Camera discovery: an insertion-ordered map from display name to device index.

#include <QString>
#include <functional>
#include <utility>
#include <vector>

namespace nightcomb {

// Insertion-ordered map from a camera's display name to its device index. Setting a name that
// is already present keeps its place and takes the new index.
class DeviceMap {
  public:
    void set(const QString& name, int index);
    bool contains(const QString& name) const;
    int value(const QString& name, int fallback = -1) const;
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<std::pair<QString, int>>& entries() const { return entries_; }

  private:
    std::vector<std::pair<QString, int>> entries_;
};

// Where discovery looks; tests point these at a fake tree in a temporary folder.
struct DiscoveryRoots {
    QString sysfs = QStringLiteral("/sys/class/video4linux");
    QString dev = QStringLiteral("/dev");
};

// Display name of the simulated camera, offered first when NIGHTCOMB_TEST_CAMERA is set.
inline const char* const TEST_CAMERA_NAME = "Test camera (simulated sky)";
// Device index reserved for the simulated camera.
constexpr int TEST_CAMERA_INDEX = 1000;

// Finds the cameras; prints one console line and never returns an empty map. When
// NIGHTCOMB_TEST_CAMERA is set, the simulated camera comes first, before what discovery found.
DeviceMap get_video_devices(const DiscoveryRoots& roots = DiscoveryRoots{});

// How discovery goes on a given platform, without the console line and the simulated camera:
// the Video4Linux listing on Linux, otherwise the probe of device 0 with the default back end.
// Split out so both branches can be exercised on any machine.
struct DiscoveryPlatform {
    bool is_linux = false;
    // Whether device 0 opens with the default back end (other platforms only).
    std::function<bool()> probe_default_device;
};
DeviceMap discover_devices(const DiscoveryPlatform& platform, const DiscoveryRoots& roots);
// The same without the default camera offered when nothing was found: only devices that are
// there (the camera catalog lists these).
DeviceMap find_video_devices(const DiscoveryPlatform& platform, const DiscoveryRoots& roots);
// This platform, as get_video_devices looks.
DiscoveryPlatform this_platform();

// Whether this build runs on Linux, where cameras are found through Video4Linux.
constexpr bool running_on_linux() {
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

}  // namespace nightcomb
