#pragma once
// What the capture thread needs of a camera, whatever reaches it (OpenCV, the simulated sky,
// later V4L2 or INDI): open it, list and set its controls, list its modes, start, read one
// frame at a time with a bound on the wait, stop. A back end is made by make_camera_backend
// and then used only by the capture thread, so it needs no locking of its own. A refused
// value comes back as a result; an exception from a back end's library may still escape any
// call, and the capture thread guards each one.

#include "capture/CameraEntry.h"
#include "capture/SensorFormat.h"

#include <QString>
#include <chrono>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

// One setting the camera offers, as the camera reports it.
struct CameraControl {
    enum class Kind { Number, Switch, Menu };
    struct MenuItem {
        double value = 0.0;
        QString name;
    };

    QString name;  // the camera's own name for it; set_control takes the same
    Kind kind = Kind::Number;
    double minimum = 0.0;
    double maximum = 0.0;
    double step = 1.0;
    double default_value = 0.0;
    QString unit;  // empty: the camera's own units
    double value = 0.0;
    std::vector<MenuItem> menu;  // a menu's items; a switch is 0 or 1
    // Another setting governs it now (the temperature while white balance is automatic): a
    // value set is kept for when it is in charge again.
    bool inactive = false;
    // Shown by the camera but never set (disabled or read-only there).
    bool read_only = false;
};

// What set_control ended with: the value the camera holds now (a clamped or stepped value as
// the camera took it), or why it refused, in the camera's words.
struct ControlResult {
    bool taken = false;
    double value = 0.0;
    QString reason;
};

// What set_region ended with: the part of the frame the camera reads out now (clipped to its
// frame, on its own steps; empty for the whole frame), or why it refused, in its words.
struct RegionResult {
    bool taken = false;
    cv::Rect region;
    QString reason;
};

// The part of `asked` inside a frame of `full` size; empty when they do not meet.
cv::Rect clip_region(const cv::Rect& asked, const cv::Size& full);

// A frame size with the samples delivered at it.
struct CameraMode {
    cv::Size size;
    SensorFormat format;
};

// The two controls the camera page sets on every camera: exposure (OpenCV's number, below 0
// automatic) and gain.
inline const QString EXPOSURE_CONTROL = QStringLiteral("Exposure");
inline const QString GAIN_CONTROL = QStringLiteral("Gain");
// Those two as a camera that cannot list its own reports them, in the camera page's ranges.
std::vector<CameraControl> exposure_and_gain_controls(double exposure, double gain);

class CameraBackend {
  public:
    virtual ~CameraBackend() = default;

    // Connects to the device; whether it is usable now. Nothing else touches a device before.
    virtual bool open() = 0;
    // Whether frames can be asked for: false before open, after a failed open, after stop,
    // or once the device is gone.
    virtual bool is_open() const = 0;
    // The name shown for the camera and written into a recording's header.
    virtual QString display_name() const = 0;

    virtual std::vector<CameraControl> controls() = 0;
    virtual ControlResult set_control(const QString& name, double value) = 0;
    // Empty when the back end cannot tell; any size may then be asked for and the camera
    // picks what it can.
    virtual std::vector<CameraMode> modes() = 0;

    // Starts (or restarts) frames in this mode; false if the camera refused it, and the mode
    // before stays.
    virtual bool start(const CameraMode& mode) = 0;
    // Fills frame with the next frame, waiting at most about timeout (a back end whose library
    // has its own wait, like OpenCV's, may wait that long instead); false if none came.
    virtual bool read(CameraFrame& frame, std::chrono::milliseconds timeout) = 0;
    // Ends the frames and lets the device go; is_open() is false afterwards.
    virtual void stop() = 0;

    // Reads out only this part of the frame from now on (a region of interest, in whole-frame
    // pixels); an empty rectangle is the whole frame again. A camera that cannot refuses.
    virtual RegionResult set_region(const cv::Rect& region);
    // Why is_open() turned false after frames had come (the device unplugged, the server
    // gone), in words for the user.
    virtual QString lost_reason() const { return QStringLiteral("no longer answers"); }
};

// The back end for a catalog entry, by its back-end word: the simulated sky, or a webcam
// through OpenCV (its controls through the device node on Linux); nullptr for a back end this
// build lacks. Does not touch the device: open() does. The one place a back end is chosen.
std::unique_ptr<CameraBackend> make_camera_backend(const CameraEntry& entry);
// The same for a bare device index (camera_entry_for_index), as the window's list gives it.
std::unique_ptr<CameraBackend> make_camera_backend(int index);

}  // namespace nightcomb
