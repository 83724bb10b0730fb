#pragma once
// Registration of one frame onto the base frame: ORB matches, a RANSAC transform (homography,
// or partial affine when the field rotation is corrected), and the guarded warps. Plain functions
// on cv::Mat; the transforms map frame coordinates to base coordinates.

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <string>
#include <vector>

namespace nightcomb {

// A transform that may be missing: m is 3x3 (homography) or 2x3 (partial affine), CV_64F.
struct Transform {
    bool found = false;
    cv::Mat m;
    int inliers = 0;  // RANSAC inliers behind m
};

// Reads a frame as 8-bit BGR; an empty Mat when the file is missing, not an image or damaged.
cv::Mat read_frame(const std::string& path);

// The frame with the base frame's size (bilinear, aspect ratio not kept); the frame itself when
// it already has that size.
cv::Mat fit_to_size(const cv::Mat& frame, cv::Size size);

// Turns the frame by angle degrees (positive: counter-clockwise on screen) about
// (w div 2, h div 2) of the base size, into the base size with a black border.
cv::Mat pre_rotate(const cv::Mat& frame, double angle_deg, cv::Size size);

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

// RANSAC homography (5 px) from frame points to base points; found only when it is 3x3 with
// |det| > 0.1, since a near-singular matrix would smear the frame into a line.
Transform estimate_homography(const std::vector<cv::Point2f>& frame_points,
                              const std::vector<cv::Point2f>& base_points);

// RANSAC partial affine (rotation, uniform scale, translation; 5 px) from frame to base points.
Transform estimate_partial_affine(const std::vector<cv::Point2f>& frame_points,
                                  const std::vector<cv::Point2f>& base_points);

// Warps the frame by the transform into the base size (bilinear, black border). A failing warp
// leaves the frame as it is: one bad frame must not end the job.
cv::Mat warp_or_keep(const cv::Mat& frame, const Transform& t, cv::Size size);

}  // namespace nightcomb
