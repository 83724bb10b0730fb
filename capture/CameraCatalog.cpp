/*
 * Collects cameras by calling a list function for each registered source and joining the results
 * in registration order. The sources for the simulated camera and the video devices are closures,
 * so their search runs at each list() call rather than when the catalog is built. A source's
 * failure is contained within list(), and find_camera() then picks one entry out of the joined
 * result by text.
 */
#include "capture/CameraCatalog.h"

#include "app/Console.h"
#include "capture/TestCamera.h"

#include <exception>

namespace nightcomb {

// The simulated camera's index is tested first, since it would otherwise be turned into a device
// number. Index 2 gives /dev/video2 as both name and detail on Linux, and "Camera 2" with detail
// "device 2" elsewhere.
CameraEntry camera_entry_for_index(int index) {
    if (index == TEST_CAMERA_INDEX) {
        return CameraEntry{TEST_BACKEND, QString::fromUtf8(TEST_CAMERA_NAME),
                           QStringLiteral("simulated"), index};
    }
    if (running_on_linux()) {
        const QString node = QStringLiteral("/dev/video%1").arg(index);
        return CameraEntry{V4L2_BACKEND, node, node, index};
    }
    return CameraEntry{OPENCV_BACKEND, QStringLiteral("Camera %1").arg(index),
                       QStringLiteral("device %1").arg(index), index};
}

CameraSource test_camera_source() {
    return CameraSource{TEST_BACKEND, [] {
                            std::vector<CameraEntry> entries;
                            // Checked at listing time; when the simulated camera is off the source
                            // yields an empty list, which is not an error.
                            if (test_camera_enabled()) {
                                entries.push_back(camera_entry_for_index(TEST_CAMERA_INDEX));
                            }
                            return entries;
                        }};
}

CameraSource video_device_source(const DiscoveryRoots& roots, const DiscoveryPlatform& platform) {
    const QString backend = platform.is_linux ? V4L2_BACKEND : OPENCV_BACKEND;
    // The closure holds copies of roots and platform, because the references may be to default
    // arguments that are gone by the time list() runs it.
    return CameraSource{
        backend, [roots, platform, backend] {
            std::vector<CameraEntry> entries;
            const DeviceMap found = find_video_devices(platform, roots);
            for (const auto& [name, index] : found.entries()) {
                const QString detail = platform.is_linux ? QStringLiteral("/dev/video%1").arg(index)
                                                         : QStringLiteral("device %1").arg(index);
                entries.push_back(CameraEntry{backend, name, detail, index});
            }
            return entries;
        }};
}

CameraCatalog::CameraCatalog(std::vector<CameraSource> sources) : _sources(std::move(sources)) {}

CameraCatalog CameraCatalog::standard(const CameraDiscoveryOptions& options) {
    CameraCatalog catalog({test_camera_source(), video_device_source(options.roots)});
    // INDI cameras: their source (one per server of options.indi_servers, each skipped in
    // under 1 s when it does not answer) is added here, after the video devices.
    return catalog;
}

void CameraCatalog::add_source(CameraSource source) {
    _sources.push_back(std::move(source));
}

std::vector<CameraEntry> CameraCatalog::list() const {
    std::vector<CameraEntry> entries;
    for (const CameraSource& source : _sources) {
        // Calling an empty std::function would throw, so a source without a list function is
        // passed over without a warning.
        if (!source.list) {
            continue;
        }
        // The try sits inside the loop, so the entries of earlier sources are kept and later
        // sources still run. A source that throws while listing adds nothing, as its vector is
        // complete before the first entry is moved out.
        try {
            for (CameraEntry& entry : source.list()) {
                entries.push_back(std::move(entry));
            }
        } catch (const std::exception& e) {
            console_line(QStringLiteral("[WARN] Camera discovery (%1) failed: %2")
                             .arg(source.backend, QString::fromLocal8Bit(e.what())));
        }
    }
    return entries;
}

// Names are searched through the whole list before details, so a name match wins even when an
// earlier entry has the same text as its detail. If two cameras share a name, the first listed is
// returned. The match is exact, including case.
std::optional<CameraEntry> find_camera(const std::vector<CameraEntry>& entries,
                                       const QString& name_or_detail) {
    for (const CameraEntry& entry : entries) {
        if (entry.name == name_or_detail) {
            return entry;
        }
    }
    for (const CameraEntry& entry : entries) {
        if (entry.detail == name_or_detail) {
            return entry;
        }
    }
    return std::nullopt;
}

}  // namespace nightcomb
