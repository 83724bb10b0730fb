#pragma once
// What nightcomb-capture's camera settings ask of one camera, named as that camera reports its
// controls (the way the window names them per back end): INDI's Exposure (ms), Gain, Offset and
// Binning, a webcam's Exposure in its 100 microsecond units (manual exposure) and Gain, the
// simulated camera's Exposure and Gain; the region for every camera; the depth as one of the
// camera's modes. And how each answer is judged: taken as asked, taken changed (a clamp or a
// step, said), or refused (the recording does not start). Plain functions, no camera.

#include "capture/CameraReport.h"
#include "cli/CaptureCommand.h"

#include <QString>
#include <optional>
#include <vector>

namespace nightcomb {

// One control to set before the recording starts.
struct CaptureControlRequest {
    QString option;                // as typed: --gain
    QString control;               // the camera's name for it
    double asked = 0.0;            // in the option's units (ms for --exposure)
    double units_per_asked = 1.0;  // the control's value = asked * units_per_asked
};

struct CaptureSettingsPlan {
    // A setting this camera does not have or cannot give, for the user; nothing is sent then.
    QString refusal;
    // Sent in this order: the mode first (a new mode may change the frame), then the controls,
    // then the region.
    std::optional<SensorFormat> format;
    std::vector<CaptureControlRequest> controls;
    std::optional<cv::Rect> region;
    // The frames' bits per sample (8 or 16) the recording waits for before it starts.
    std::optional<int> depth;
};

// The plan for the camera of this back end that reported these controls and modes.
CaptureSettingsPlan plan_capture_settings(const CaptureCommand& command, const QString& backend,
                                          const CameraReport& report);

// Bits per sample of frames in this format: 8, or 16 for anything wider (a 12-bit sensor).
int sample_depth(const SensorFormat& format);

// What one answer comes to.
struct CaptureAnswer {
    bool refused = false;
    double taken = 0.0;  // in the option's units
    QString message;     // said on standard error: a clamp, or the refusal; empty when as asked
};
CaptureAnswer judge_control_answer(const CaptureControlRequest& request,
                                   const ControlResult& result, const QString& camera);
CaptureAnswer judge_region_answer(const cv::Rect& asked, const RegionResult& result,
                                  const QString& camera);

// The frame size the recording waits for once the region and binning are taken: the region (the
// whole sensor when empty) divided by the binning. Empty when the whole frame's size is not
// known, or nothing changes it.
std::optional<cv::Size> expected_frame_size(const CameraReport& report,
                                            const std::optional<cv::Rect>& region_taken,
                                            const std::optional<int>& binning_taken);

}  // namespace nightcomb
