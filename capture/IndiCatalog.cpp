/*
 * Keeps one process-wide list of cameras in which a camera's index is the base plus its position.
 * Entries are only ever appended, so an index handed out stays good while the program runs.
 * Discovery runs before the lock is taken, and each camera found is then registered and its index
 * put in the map.
 */
#include "capture/IndiCatalog.h"

#include "app/Console.h"

#include <mutex>
#include <vector>

namespace nightcomb {

namespace {

std::mutex catalog_lock;
std::vector<IndiCameraInfo>& catalog() {
    static std::vector<IndiCameraInfo> cameras;
    return cameras;
}

}  // namespace

int IndiCatalog::add(const IndiCameraInfo& camera) {
    std::lock_guard<std::mutex> guard(catalog_lock);
    std::vector<IndiCameraInfo>& cameras = catalog();
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (cameras[i].device == camera.device && cameras[i].server == camera.server) {
            return INDI_CAMERA_INDEX_BASE + static_cast<int>(i);
        }
    }
    cameras.push_back(camera);
    // The second camera added gets 2000 + 2 - 1 = 2001.
    return INDI_CAMERA_INDEX_BASE + static_cast<int>(cameras.size()) - 1;
}

std::optional<IndiCameraInfo> IndiCatalog::find(int index) {
    std::lock_guard<std::mutex> guard(catalog_lock);
    const std::vector<IndiCameraInfo>& cameras = catalog();
    // A webcam's small index goes negative here and finds nothing.
    const int i = index - INDI_CAMERA_INDEX_BASE;
    if (i < 0 || i >= static_cast<int>(cameras.size())) {
        return std::nullopt;
    }
    // Returned as a copy, because a later push_back may move the elements once the lock is
    // released.
    return cameras[static_cast<std::size_t>(i)];
}

void add_indi_cameras(DeviceMap& map, const QStringList& servers) {
    const auto found = IndiCamera::discover(
        servers, [](const QString& line) { console_line(QStringLiteral("[INFO] ") + line); });
    for (const IndiCameraInfo& camera : found) {
        map.set(QStringLiteral("%1 (INDI %2)").arg(camera.device, camera.server),
                IndiCatalog::add(camera));
    }
}

}  // namespace nightcomb
