#pragma once
// The INDI cameras discovery found, by the device index the camera list and the capture thread
// pass around (a webcam's index is its /dev/videoN; these start at INDI_CAMERA_INDEX_BASE).
// Filled by the GUI thread's discovery, read by make_camera_backend on the capture thread, so
// guarded by a lock.

#include "capture/IndiCamera.h"
#include "capture/VideoDevices.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace nightcomb {

constexpr int INDI_CAMERA_INDEX_BASE = 2000;

class IndiCatalog {
  public:
    // The camera's index; the same server and device always get the same one.
    static int add(const IndiCameraInfo& camera);
    static std::optional<IndiCameraInfo> find(int index);
};

// Adds the INDI cameras of those servers to the camera list, named "DEVICE (INDI SERVER)".
// A server that does not answer is skipped with a console line.
void add_indi_cameras(DeviceMap& map, const QStringList& servers);

}  // namespace nightcomb
