/*
 * Builds the map of camera names to indices in layers: find_video_devices lists what is there,
 * discover_devices adds a default entry when that is empty, and get_video_devices prints a line
 * and may put the simulated camera in front. On Linux the names come from sysfs, with a look at
 * two device nodes if that yields nothing; elsewhere a probe of device 0 decides.
 */
#include "capture/VideoDevices.h"

#include "app/Console.h"
#include "capture/TestCamera.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <opencv2/videoio.hpp>

namespace nightcomb {

void DeviceMap::set(const QString& name, int index) {
    for (auto& e : entries_) {
        // Setting A to 0, B to 1 and then A to 2 leaves A=2, B=1, in that order.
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

namespace {

void discover_v4l2(const DiscoveryRoots& roots, DeviceMap& map) {
    // The listing order is kept on purpose: a later entry of the same name wins.
    const QDir sysfs(roots.sysfs);
    const QStringList entries = sysfs.entryList(
        {QStringLiteral("video*")},
        QDir::AllEntries | QDir::System | QDir::CaseSensitive | QDir::NoDotAndDotDot,
        QDir::Unsorted);
    for (const QString& entry : entries) {
        // "video12" leaves "12"; an entry that leaves no decimal number is skipped.
        QString digits = entry;
        digits.remove(QStringLiteral("video"));
        bool ok = false;
        const int index = digits.toInt(&ok, 10);
        if (!ok || index < 0) {
            continue;
        }
        // A name file that exists but cannot be read is skipped like a missing one.
        QFile name_file(sysfs.filePath(entry + QStringLiteral("/name")));
        if (!name_file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QString name = QString::fromUtf8(name_file.readAll()).trimmed();
        // Names are checked only here: the fallback below goes by a node's existence.
        if (name.contains(QStringLiteral("metadata"), Qt::CaseInsensitive)) {
            continue;
        }
        map.set(name, index);
    }
    // Also reached when every entry above was skipped, so a missing sysfs tree and unreadable name
    // files end alike: video0 and video1 are offered if their nodes exist, without being opened.
    if (map.empty()) {
        for (int i = 0; i <= 1; ++i) {
            const QString node = QDir(roots.dev).filePath(QStringLiteral("video%1").arg(i));
            if (QFileInfo::exists(node)) {
                map.set(QStringLiteral("Kamera /dev/video%1").arg(i), i);
            }
        }
    }
}

bool probe_default_device_with_opencv() {
    try {
        cv::VideoCapture cap(0);
        const bool open = cap.isOpened();
        cap.release();
        return open;
    } catch (...) {
        return false;
    }
}

}  // namespace

DeviceMap find_video_devices(const DiscoveryPlatform& platform, const DiscoveryRoots& roots) {
    DeviceMap map;
    if (platform.is_linux) {
        discover_v4l2(roots, map);
    } else {
        bool open = false;
        try {
            // Calling an empty std::function throws, so a missing probe is tested for first and
            // counts as no camera.
            open = platform.probe_default_device && platform.probe_default_device();
        } catch (...) {
            open = false;
        }
        if (open) {
            map.set(QStringLiteral("Alapértelmezett Kamera (0)"), 0);
        }
    }
    return map;
}

DiscoveryPlatform this_platform() {
    return DiscoveryPlatform{running_on_linux(), probe_default_device_with_opencv};
}

DeviceMap discover_devices(const DiscoveryPlatform& platform, const DiscoveryRoots& roots) {
    DeviceMap map = find_video_devices(platform, roots);
    if (map.empty()) {
        // Index 0 is offered without a check that it opens; this keeps the returned map from being
        // empty.
        map.set(QStringLiteral("Alapértelmezett kamera"), 0);
    }
    return map;
}

DeviceMap get_video_devices(const DiscoveryRoots& roots) {
    console_line(QStringLiteral("[INFO] Kamerák keresése..."));
    const DeviceMap found = discover_devices(this_platform(), roots);
    if (!test_camera_enabled()) {
        return found;
    }
    DeviceMap map;
    // Set first to hold the first place; a found camera of the same name would keep that place but
    // replace index 1000 with its own.
    map.set(QString::fromUtf8(TEST_CAMERA_NAME), TEST_CAMERA_INDEX);
    for (const auto& [name, index] : found.entries()) {
        map.set(name, index);
    }
    return map;
}

}  // namespace nightcomb
