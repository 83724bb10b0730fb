#pragma once
// A webcam's controls straight through Video4Linux, beside OpenCV's stream: listed as the
// device reports them (VIDIOC_QUERYCTRL walked with V4L2_CTRL_FLAG_NEXT_CTRL, menu items by
// VIDIOC_QUERYMENU), set one at a time by control id (VIDIOC_S_CTRL), each value read back
// (VIDIOC_G_CTRL) so a clamp or a step shows as the camera took it. Nothing here touches the
// frame size or the stream, so a control change never restarts it. Used only by the capture
// thread, through the back end that owns it.

#include "capture/CameraBackend.h"
#include "capture/V4l2Device.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct v4l2_queryctrl;

namespace nightcomb {

// The name v4l2-ctl prints for a control ("Exposure, Auto" -> "exposure_auto"): lower case,
// every run of other characters one underscore. Names that already are such stay as they are.
QString v4l2_control_key(const QString& device_name);

// What a device value of one control is worth where it is shown: exposure_absolute counts
// 100 microseconds and is shown in milliseconds; every other control in the camera's own units.
struct V4l2Scale {
    double per_unit = 1.0;  // shown value = device value * per_unit
    QString unit;
};
V4l2Scale v4l2_scale_of(std::uint32_t id);

class V4l2Controls {
  public:
    explicit V4l2Controls(std::unique_ptr<V4l2Device> device);

    // Every number, switch and menu the device offers, queried afresh (another control may
    // have made one inactive meanwhile); buttons, strings and class headings are left out.
    std::vector<CameraControl> list();
    // By the name list() gives it, in the shown units (exposure in ms). Only that control is
    // sent. A read-only one, an unknown name or a value the device refuses (a menu item it
    // lacks) comes back not taken, with the device's reason.
    ControlResult set(const QString& name, double value);
    // The same by control id, in device units (the back end's fixed mappings use it).
    ControlResult set_raw(std::uint32_t id, std::int32_t value);
    // The device's current value of a control, if it has one.
    std::optional<std::int32_t> get_raw(std::uint32_t id);
    // Whether the device offers a control.
    bool has(std::uint32_t id);

  private:
    std::optional<CameraControl> _describe(const v4l2_queryctrl& query);
    ControlResult _send(const v4l2_queryctrl& query, const QString& name, std::int32_t value);

    std::unique_ptr<V4l2Device> _device;
};

}  // namespace nightcomb
