/*
 * Brings later frames onto the pixel grid of the base frame by matching ORB features. The caller
 * first runs detect_base() on the base and hands the result to the constructor; process() then
 * reads a file and passes its pixels to prepare(). A frame that can be read but not matched still
 * comes back, just without an estimated transform.
 */
#include "stacking/FrameProcessor.h"

#include "stacking/FrameFile.h"

#include <opencv2/imgproc.hpp>
#include <utility>

namespace nightcomb {

cv::Ptr<cv::ORB> FrameProcessor::make_detector() {
    return cv::ORB::create(1000);
}

BaseFeatures FrameProcessor::detect_base(const cv::Mat& base, cv::ORB& detector) {
    BaseFeatures f;
    f.size = base.size();
    cv::Mat grey;
    cv::cvtColor(base, grey, cv::COLOR_BGR2GRAY);
    detector.detectAndCompute(grey, cv::noArray(), f.keypoints, f.descriptors);
    return f;
}

// cv::Mat counts references, so copies of a BaseFeatures share one descriptor buffer: treat it as
// read-only here.
FrameProcessor::FrameProcessor(BaseFeatures base, bool partial_affine)
    : _base(std::move(base)), _partial_affine(partial_affine), _detector(make_detector()) {}

PreparedFrame FrameProcessor::process(const std::string& path, bool pre_rotate_frame,
                                      double rotation_deg) {
    FrameRead read = read_frame_checked(path, later_frame_pixel_limit(_base.size));
    if (read.status != FrameStatus::Ok) {
        // A status other than TooLarge or Damaged leaves both flags false: the frame is dropped
        // without counting as refused.
        PreparedFrame out;
        out.refused = read.status == FrameStatus::TooLarge || read.status == FrameStatus::Damaged;
        return out;
    }
    return prepare(read.frame, pre_rotate_frame, rotation_deg);
}

PreparedFrame FrameProcessor::prepare(const cv::Mat& input, bool pre_rotate_frame,
                                      double rotation_deg) {
    PreparedFrame out;
    out.readable = true;
    cv::Mat frame = fit_to_size(input, _base.size);
    if (pre_rotate_frame) {
        frame = pre_rotate(frame, rotation_deg, _base.size);
    }

    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    _detector->detectAndCompute(grey, cv::noArray(), keypoints, descriptors);

    // Nobody writes the frame afterwards, so an unaligned frame is shared, not copied.
    out.aligned = frame;
    if (descriptors.empty() || _base.descriptors.empty()) {
        return out;
    }
    const std::vector<cv::DMatch> matches = sorted_matches(_base.descriptors, descriptors);
    // Eleven matches are the least that reach the estimate; with ten the fitted frame is returned
    // as it is.
    if (matches.size() <= 10) {
        return out;
    }
    std::vector<cv::Point2f> frame_points;
    std::vector<cv::Point2f> base_points;
    matched_points(matches, _base.keypoints, keypoints, frame_points, base_points);
    out.transform = _partial_affine ? estimate_partial_affine(frame_points, base_points)
                                    : estimate_homography(frame_points, base_points);
    // The points come from the fitted, pre-rotated frame, so the transform holds for frame and not
    // for input.
    out.aligned = warp_or_keep(frame, out.transform, _base.size);
    return out;
}

}  // namespace nightcomb
