#pragma once
// Everything done to one frame before it is accumulated: read, fit to the base size, register it
// on the base frame (features, planet disc or surface, as the job's AlignSetup says; on the
// pre-rotated grey frame when the field rotation is corrected) and warp it once by the composed
// transform. Each thread that prepares frames owns one FrameProcessor (its own ORB detector); the
// base features and the translation reference are shared read-only.

#include "stacking/frames/FrameFile.h"
#include "stacking/registration/Alignment.h"
#include "stacking/registration/Registration.h"

#include <limits>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <string>
#include <vector>

namespace nightcomb {

// The reference every frame is aligned to.
struct BaseFeatures {
    cv::Size size;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;  // may be empty (a frame without features)
};

// How the frames of one job are registered, decided once on the base frame.
struct AlignSetup {
    AlignMode mode = AlignMode::Features;  // resolved: Features, Planet or Surface
    bool fallback = false;  // Automatic: a frame whose features fail tries the estimator without
    bool refine = false;    // sub-pixel correction of feature transforms
    std::shared_ptr<const TranslationReference> reference;  // needed by all but plain features
    bool measure_sharpness = false;  // give every prepared frame its sharpness score
};

// The setup for a requested mode: Automatic looks at the base frame and its keypoints.
AlignSetup make_align_setup(const cv::Mat& base, const BaseFeatures& features, AlignMode requested);

// One prepared frame, ready to be accumulated.
struct PreparedFrame {
    bool readable = false;  // false: skipped, neither aligned nor accumulated nor counted
    bool refused = false;   // not readable because too large or damaged (the job counts these)
    cv::Mat aligned;        // 8-bit BGR in the base size
    // The feature transform, when one was found and passed the guard (frame after pre-rotation
    // -> base).
    Transform transform;
    AlignedBy aligned_by = AlignedBy::None;
    // The one warp the frame went through (frame as read and fitted -> base): the pre-rotation
    // and the alignment composed. Empty when the frame was accumulated as read.
    cv::Mat warp;
    // frame_sharpness of the frame as read (before any turn or warp), when it was measured;
    // NaN otherwise.
    double score = std::numeric_limits<double>::quiet_NaN();
};

class FrameProcessor {
  public:
    // Both detectors of a job are made with the same parameters, so a frame gives the same
    // keypoints whichever processor handles it.
    static cv::Ptr<cv::ORB> make_detector();
    static BaseFeatures detect_base(const cv::Mat& base, cv::ORB& detector);

    FrameProcessor(BaseFeatures base, bool partial_affine, AlignSetup setup = {});

    // Reads and prepares a frame; rotation_deg is the pre-rotation (0 when not corrected).
    PreparedFrame process(const std::string& path, bool pre_rotate_frame, double rotation_deg);
    // Prepares a frame as read (from a file or a video), or marks it skipped.
    PreparedFrame process(const FrameRead& read, bool pre_rotate_frame, double rotation_deg);
    // Measures only the sharpness of a frame as read (BGR, or already grey): the ranking pass,
    // which knows no base frame yet. `aligned` stays empty.
    PreparedFrame score(const FrameRead& read);
    // Prepares a frame already in memory.
    PreparedFrame prepare(const cv::Mat& frame, bool pre_rotate_frame, double rotation_deg);

  private:
    Registration _by_features(const cv::Mat& grey, Transform* transform);
    Registration _by(AlignMode mode, const cv::Mat& grey, Transform* transform);

    BaseFeatures _base;
    bool _partial_affine;
    AlignSetup _setup;
    cv::Ptr<cv::ORB> _detector;
};

}  // namespace nightcomb
