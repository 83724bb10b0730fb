#pragma once
// Camera discovery: an insertion-ordered map from display name to device index.

#include <QString>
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

// Finds the cameras; prints one console line and never returns an empty map.
DeviceMap get_video_devices(const DiscoveryRoots& roots = DiscoveryRoots{});

}  // namespace nightcomb
