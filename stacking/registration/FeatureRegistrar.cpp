/*
 * Estimates the transform that lays a frame on the base frame: ORB keypoints are matched, the
 * matches become two parallel point lists, and RANSAC fits a homography or a partial affine to
 * them. The base side comes from detect_base and is held by the registrar, so estimate detects
 * only on the new frame. Where there is too little to work with, or no usable fit, a default
 * Registration comes back instead of one filled by found().
 */
#include "stacking/registration/FeatureRegistrar.h"

#include "stacking/registration/AlignSetup.h"
#include "stacking/registration/FrameDepth.h"
#include "stacking/registration/HammingMatcher.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace nightcomb {

std::vector<cv::DMatch> sorted_matches(const cv::Mat& base_descriptors,
                                       const cv::Mat& frame_descriptors) {
    std::vector<cv::DMatch> matches =
        hamming_cross_check_match(base_descriptors, frame_descriptors);
    // RANSAC draws its samples by position in the list, so ties in a fixed order keep the result
    // repeatable.
    std::stable_sort(matches.begin(), matches.end(), [](const cv::DMatch& a, const cv::DMatch& b) {
        return a.distance < b.distance;
    });
    return matches;
}

void matched_points(const std::vector<cv::DMatch>& matches,
                    const std::vector<cv::KeyPoint>& base_keypoints,
                    const std::vector<cv::KeyPoint>& frame_keypoints,
                    std::vector<cv::Point2f>& frame_points, std::vector<cv::Point2f>& base_points) {
    frame_points.clear();
    base_points.clear();
    frame_points.reserve(matches.size());
    base_points.reserve(matches.size());
    // Entry i of both lists must come from the same match, because RANSAC pairs them by position.
    for (const cv::DMatch& m : matches) {
        base_points.push_back(base_keypoints[static_cast<size_t>(m.queryIdx)].pt);
        frame_points.push_back(frame_keypoints[static_cast<size_t>(m.trainIdx)].pt);
    }
}

namespace {

Registration found(cv::Mat m, const cv::Mat& inlier_mask) {
    Registration r;
    r.ok = true;
    r.m = std::move(m);
    r.inliers = inlier_mask.empty() ? 0 : cv::countNonZero(inlier_mask);
    r.confidence = r.inliers;
    r.by = AlignedBy::Features;
    return r;
}

}  // namespace

Registration estimate_homography(const std::vector<cv::Point2f>& frame_points,
                                 const std::vector<cv::Point2f>& base_points) {
    cv::Mat inliers;
    cv::Mat h = cv::findHomography(frame_points, base_points, cv::RANSAC, 5.0, inliers);
    // The shape is tested first, as a determinant needs a square matrix. Halving both axes gives
    // 0.25 and passes; shrinking them to 0.3 gives 0.09 and is refused.
    if (!h.empty() && h.rows == 3 && h.cols == 3 && std::abs(cv::determinant(h)) > 0.1) {
        return found(h, inliers);
    }
    return {};
}

Registration estimate_partial_affine(const std::vector<cv::Point2f>& frame_points,
                                     const std::vector<cv::Point2f>& base_points) {
    cv::Mat inliers;
    cv::Mat m = cv::estimateAffinePartial2D(frame_points, base_points, inliers, cv::RANSAC, 5.0);
    // The matrix is 2x3 and has no determinant, so only a failed fit is refused here.
    if (!m.empty()) {
        return found(m, inliers);
    }
    return {};
}

cv::Ptr<cv::ORB> FeatureRegistrar::make_detector() {
    // The matcher compares every base row with every frame row, so about 1000 keypoints a side
    // mean about a million distances per frame.
    return cv::ORB::create(1000);
}

// The size is recorded even when no keypoints are; the empty descriptors then make estimate give
// up early.
BaseFeatures FeatureRegistrar::detect_base(const cv::Mat& base, cv::ORB& detector) {
    BaseFeatures f;
    f.size = base.size();
    if (too_small_to_align(f.size)) {
        return f;  // no keypoints: ORB's pyramid cannot be built on it
    }
    const cv::Mat grey = grey_of(base);
    detector.detectAndCompute(grey, cv::noArray(), f.keypoints, f.descriptors);
    return f;
}

// Copies of a cv::Mat share their data, so registrars built from one BaseFeatures may read the
// same descriptors, and writing to them would reach other threads.
FeatureRegistrar::FeatureRegistrar(BaseFeatures base, bool partial_affine)
    : _base(std::move(base)), _partial_affine(partial_affine), _detector(make_detector()) {}

Registration FeatureRegistrar::estimate(const cv::Mat& grey) {
    if (too_small_to_align(grey.size())) {
        return {};
    }
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    _detector->detectAndCompute(grey, cv::noArray(), keypoints, descriptors);
    // An empty Mat has 0 columns against ORB's 32, and the matcher asserts equal widths.
    if (descriptors.empty() || _base.descriptors.empty()) {
        return {};
    }
    const std::vector<cv::DMatch> matches = sorted_matches(_base.descriptors, descriptors);
    // RANSAC over a handful of matches finds a transform whatever the frame shows.
    if (matches.size() <= 10) {
        return {};
    }
    std::vector<cv::Point2f> frame_points;
    std::vector<cv::Point2f> base_points;
    matched_points(matches, _base.keypoints, keypoints, frame_points, base_points);
    // Frame points go first, so the result maps frame to base. Callers get a 2x3 or a 3x3 matrix
    // depending on the flag.
    return _partial_affine ? estimate_partial_affine(frame_points, base_points)
                           : estimate_homography(frame_points, base_points);
}

}  // namespace nightcomb
