#pragma once
// Everything done to one frame before it is accumulated: read, fit to the base size, pre-rotate,
// detect, match and warp onto the base frame. Each thread that prepares frames owns one
// FrameProcessor (its own ORB detector); the base features are shared read-only.

#include "stacking/Alignment.h"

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

// One prepared frame, ready to be accumulated.
struct PreparedFrame {
    bool readable = false;  // false: skipped, neither aligned nor accumulated nor counted
    bool refused = false;   // not readable because too large or damaged (the job counts these)
    cv::Mat aligned;        // 8-bit BGR in the base size
    Transform transform;    // what aligned it, when found (frame after pre-rotation -> base)
};

class FrameProcessor {
  public:
    // Both detectors of a job are made with the same parameters, so a frame gives the same
    // keypoints whichever processor handles it.
    static cv::Ptr<cv::ORB> make_detector();
    static BaseFeatures detect_base(const cv::Mat& base, cv::ORB& detector);

    FrameProcessor(BaseFeatures base, bool partial_affine);

    // Reads and prepares a frame; rotation_deg is the pre-rotation (0 when not corrected).
    PreparedFrame process(const std::string& path, bool pre_rotate_frame, double rotation_deg);
    // Prepares a frame already in memory.
    PreparedFrame prepare(const cv::Mat& frame, bool pre_rotate_frame, double rotation_deg);

  private:
    BaseFeatures _base;
    bool _partial_affine;
    cv::Ptr<cv::ORB> _detector;
};

}  // namespace nightcomb
