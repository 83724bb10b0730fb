#pragma once
// Registration by ORB features: the frame's keypoints matched to the base frame's by Hamming
// distance, and a RANSAC transform (homography, or partial affine when the field rotation is
// corrected) from the matched points. Each thread owns one FeatureRegistrar, with its own ORB
// detector; the base features are copied in and never written.

#include "stacking/registration/Registrar.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <vector>

namespace nightcomb {

// The base frame's side of feature registration.
struct BaseFeatures {
    cv::Size size;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;  // may be empty (a frame without features)
};

// Matches base descriptors (query) against frame descriptors (train) by brute-force Hamming
// distance with cross-check (the matches of OpenCV's BFMatcher(NORM_HAMMING, true)) and sorts
// them stably by ascending distance, so equal distances keep the matcher's order.
std::vector<cv::DMatch> sorted_matches(const cv::Mat& base_descriptors,
                                       const cv::Mat& frame_descriptors);

// The point lists of all matches in the given order: frame points (train) and base points (query).
void matched_points(const std::vector<cv::DMatch>& matches,
                    const std::vector<cv::KeyPoint>& base_keypoints,
                    const std::vector<cv::KeyPoint>& frame_keypoints,
                    std::vector<cv::Point2f>& frame_points, std::vector<cv::Point2f>& base_points);

// RANSAC homography (5 px) from frame points to base points; ok only when it is 3x3 with
// |det| > 0.1, since a near-singular matrix would smear the frame into a line. The confidence is
// the inlier count.
Registration estimate_homography(const std::vector<cv::Point2f>& frame_points,
                                 const std::vector<cv::Point2f>& base_points);

// RANSAC partial affine (rotation, uniform scale, translation; 5 px) from frame to base points.
Registration estimate_partial_affine(const std::vector<cv::Point2f>& frame_points,
                                     const std::vector<cv::Point2f>& base_points);

class FeatureRegistrar : public Registrar {
  public:
    // Every detector of a job is made with the same parameters, so a frame gives the same
    // keypoints whichever thread handles it.
    static cv::Ptr<cv::ORB> make_detector();
    // base: 8-bit BGR.
    static BaseFeatures detect_base(const cv::Mat& base, cv::ORB& detector);

    FeatureRegistrar(BaseFeatures base, bool partial_affine);

    // The raw RANSAC transform, not yet judged: wrap in a PlausibilityGuard before use.
    Registration estimate(const cv::Mat& grey) override;

  private:
    BaseFeatures _base;
    bool _partial_affine;
    cv::Ptr<cv::ORB> _detector;
};

}  // namespace nightcomb
