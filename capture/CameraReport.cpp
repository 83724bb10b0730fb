/*
 * Gives Qt run-time ids for the value types that queued signals must copy between threads.
 */
#include "capture/CameraReport.h"

namespace nightcomb {

void register_camera_metatypes() {
    qRegisterMetaType<CameraReport>();
    qRegisterMetaType<ControlResult>();
    qRegisterMetaType<RegionResult>();
    qRegisterMetaType<SensorFormat>();
    qRegisterMetaType<FrameLevels>();
}

}  // namespace nightcomb
