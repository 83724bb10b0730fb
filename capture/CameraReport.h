#pragma once
// What the capture thread tells the window about the camera it has open, by queued signal:
// the controls as the camera reports them, right after it opened and after every control
// set, and the modes it lists. Registered once as metatypes (register_camera_metatypes), with the
// results of a control or region set and the frames' sensor format, so they travel between threads.

#include "capture/CameraBackend.h"
#include "capture/FrameLevels.h"

#include <QMetaType>
#include <QString>
#include <vector>

namespace nightcomb {

struct CameraReport {
    QString camera;  // the back end's display name
    std::vector<CameraControl> controls;
    std::vector<CameraMode> modes;  // empty when it cannot tell (a webcam through OpenCV)
};

// Once per program, before a signal carrying one of these is queued; safe to call again.
void register_camera_metatypes();

}  // namespace nightcomb

Q_DECLARE_METATYPE(nightcomb::CameraReport)
Q_DECLARE_METATYPE(nightcomb::ControlResult)
Q_DECLARE_METATYPE(nightcomb::RegionResult)
Q_DECLARE_METATYPE(nightcomb::SensorFormat)
Q_DECLARE_METATYPE(nightcomb::FrameLevels)
