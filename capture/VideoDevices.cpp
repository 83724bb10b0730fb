#include "capture/VideoDevices.h"

namespace nightcomb {

void DeviceMap::set(const QString& name, int index) {
    for (auto& e : entries_) {
        if (e.first == name) {
            e.second = index;
            return;
        }
    }
    entries_.emplace_back(name, index);
}

bool DeviceMap::contains(const QString& name) const {
    for (const auto& e : entries_) {
        if (e.first == name) {
            return true;
        }
    }
    return false;
}

int DeviceMap::value(const QString& name, int fallback) const {
    for (const auto& e : entries_) {
        if (e.first == name) {
            return e.second;
        }
    }
    return fallback;
}

DeviceMap get_video_devices(const DiscoveryRoots&) {
    DeviceMap map;
    map.set(QStringLiteral("Alapértelmezett kamera"), 0);
    return map;
}

}  // namespace nightcomb
