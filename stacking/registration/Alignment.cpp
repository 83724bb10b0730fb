/*
 * Reads frames and carries them onto the base frame's geometry. Base and frame descriptors are
 * paired and sorted, the pairs become two parallel point lists, and one of the two RANSAC
 * estimators turns the lists into a Transform for warp_or_keep. The functions share no state. An
 * estimator without a result returns a Transform with found still false, which the warp answers
 * with the frame as it came.
 */
#include "stacking/registration/Alignment.h"

#include "stacking/registration/HammingMatcher.h"

#include <algorithm>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

cv::Mat read_frame(const std::string& path) {
    try {
        cv::Mat frame = cv::imread(path, cv::IMREAD_COLOR);
        // imread reports a missing or unreadable file by an empty Mat rather than an exception, so
        // both kinds of failure end in the empty Mat below.
        if (!frame.empty() && frame.type() == CV_8UC3) {
            return frame;
        }
    } catch (const cv::Exception&) {
        // A damaged file among the frames is skipped like a missing one.
    }
    return {};
}

cv::Mat fit_to_size(const cv::Mat& frame, cv::Size size) {
    if (frame.size() == size) {
        // This Mat shares its pixels with the argument, so writing into the result would change
        // the caller's frame too.
        return frame;
    }
    cv::Mat out;
    cv::resize(frame, out, size);
    return out;
}

cv::Mat pre_rotate(const cv::Mat& frame, double angle_deg, cv::Size size) {
    // The integer division drops the half pixel: a width of 1281 gives 640, not 640.5.
    const cv::Point2f centre(static_cast<float>(size.width / 2),
                             static_cast<float>(size.height / 2));
    const cv::Mat r = cv::getRotationMatrix2D(centre, angle_deg, 1.0);
    cv::Mat out;
    cv::warpAffine(frame, out, r, size);
    return out;
}

std::vector<cv::DMatch> sorted_matches(const cv::Mat& base_descriptors,
                                       const cv::Mat& frame_descriptors) {
    std::vector<cv::DMatch> matches =
        hamming_cross_check_match(base_descriptors, frame_descriptors);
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
    for (const cv::DMatch& m : matches) {
        // Entry i of both lists must come from the same match. The query side is the base because
        // sorted_matches passes the base descriptors first.
        base_points.push_back(base_keypoints[static_cast<size_t>(m.queryIdx)].pt);
        frame_points.push_back(frame_keypoints[static_cast<size_t>(m.trainIdx)].pt);
    }
}

Transform estimate_homography(const std::vector<cv::Point2f>& frame_points,
                              const std::vector<cv::Point2f>& base_points) {
    Transform t;
    cv::Mat inliers;
    cv::Mat h = cv::findHomography(frame_points, base_points, cv::RANSAC, 5.0, inliers);
    // Translation does not enter the determinant of an affine 3x3 matrix, but scale does, squared:
    // a shrink to 0.4 gives 0.16 and passes, one to 0.3 gives 0.09 and is refused.
    if (!h.empty() && h.rows == 3 && h.cols == 3 && std::abs(cv::determinant(h)) > 0.1) {
        t.found = true;
        t.m = h;
        t.inliers = inliers.empty() ? 0 : cv::countNonZero(inliers);
    }
    return t;
}

Transform estimate_partial_affine(const std::vector<cv::Point2f>& frame_points,
                                  const std::vector<cv::Point2f>& base_points) {
    Transform t;
    cv::Mat inliers;
    cv::Mat m = cv::estimateAffinePartial2D(frame_points, base_points, inliers, cv::RANSAC, 5.0);
    if (!m.empty()) {
        t.found = true;
        t.m = m;
        t.inliers = inliers.empty() ? 0 : cv::countNonZero(inliers);
    }
    return t;
}

cv::Mat warp_or_keep(const cv::Mat& frame, const Transform& t, cv::Size size) {
    if (!t.found) {
        // The frame keeps its own size here and after a failed warp, so fit it first where the
        // base size matters.
        return frame;
    }
    try {
        cv::Mat out;
        // The row count alone tells the kinds apart: warpPerspective needs a 3x3 matrix,
        // warpAffine a 2x3 one.
        if (t.m.rows == 3) {
            cv::warpPerspective(frame, out, t.m, size);
        } else {
            cv::warpAffine(frame, out, t.m, size);
        }
        return out;
    } catch (const std::exception&) {
        return frame;
    }
}

}  // namespace nightcomb
