#pragma once
// Everything done to one frame before it is accumulated: read, fit to the base size, register it
// on the base frame (by the registrar the job's AlignSetup makes; on the pre-rotated grey frame
// when the field rotation is corrected) and warp it once by the composed transform. Each thread
// that prepares frames owns one FrameProcessor, and so its own registrar; what the registrars
// know of the base frame is shared read-only.

#include "stacking/frames/FrameFile.h"
#include "stacking/local/ApShifts.h"
#include "stacking/registration/AlignSetup.h"
#include "stacking/registration/FeatureRegistrar.h"
#include "stacking/registration/Registrar.h"
#include "stacking/registration/Registration.h"

#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

namespace nightcomb {

// One prepared frame, ready to be accumulated.
struct PreparedFrame {
    bool readable = false;  // false: skipped, neither aligned nor accumulated nor counted
    bool refused = false;   // not readable because too large or damaged (the job counts these)
    cv::Mat aligned;        // 8-bit BGR in the base size
    // How the frame lay on the base, when it was aligned (frame after pre-rotation -> base); not
    // ok when it was accumulated unaligned.
    Registration registration;
    AlignedBy aligned_by = AlignedBy::None;
    // The one warp the frame went through (frame as read and fitted -> base): the pre-rotation
    // and the alignment composed. Empty when the frame was accumulated as read.
    cv::Mat warp;
    // frame_sharpness of the frame as read (before any turn or warp), when it was measured;
    // NaN otherwise.
    double score = std::numeric_limits<double>::quiet_NaN();
    // The frame at the alignment points, when they were asked for and the frame was aligned.
    bool measured = false;
    ApMeasure points;
};

// How a frame was found to lie on the base by an earlier pass over the same base and settings:
// its one warp (PreparedFrame::warp) and what aligned it. An empty warp: not known.
struct KnownAlignment {
    cv::Mat warp;
    AlignedBy aligned_by = AlignedBy::None;
};

class FrameProcessor {
  public:
    // measure_sharpness: give every prepared frame its sharpness score; points: measure every
    // aligned frame at these alignment points too.
    explicit FrameProcessor(const BaseFeatures& base, const AlignSetup& setup = {},
                            bool measure_sharpness = false,
                            std::shared_ptr<const ApReference> points = nullptr);

    // Reads and prepares a frame; rotation_deg is the pre-rotation (0 when not corrected).
    PreparedFrame process(const std::string& path, bool pre_rotate_frame, double rotation_deg);
    // Prepares a frame as read (from a file or a video), or marks it skipped. Without
    // warp_colour an aligned frame is only registered (and measured): `aligned` stays empty.
    PreparedFrame process(const FrameRead& read, bool pre_rotate_frame, double rotation_deg,
                          bool warp_colour = true);
    // Measures only the sharpness of a frame as read (BGR, or already grey): the ranking pass,
    // which knows no base frame yet. `aligned` stays empty.
    PreparedFrame score(const FrameRead& read);
    // A frame as read that is already registered (`known`): only measured at the alignment
    // points through its warp, as process() measures it without warp_colour. `aligned` stays empty.
    PreparedFrame measure(const FrameRead& read, const KnownAlignment& known) const;
    // Prepares a frame already in memory.
    PreparedFrame prepare(const cv::Mat& frame, bool pre_rotate_frame, double rotation_deg,
                          bool warp_colour = true);

  private:
    // The frame at the alignment points, through its warp, when they were asked for.
    void _measure(const cv::Mat& grey, PreparedFrame* out) const;

    cv::Size _size;  // the base frame's
    bool _measure_sharpness;
    std::unique_ptr<Registrar> _registrar;
    std::shared_ptr<const ApReference> _points;
};

}  // namespace nightcomb
