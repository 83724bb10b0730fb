#include "stacking/registration/PlausibilityGuard.h"

#include <cmath>
#include <utility>

namespace nightcomb {

bool plausible_motion(const cv::Mat& m, cv::Size size, int inliers) {
    if (m.empty() || m.type() != CV_64F || m.cols != 3 || (m.rows != 2 && m.rows != 3) ||
        inliers < MIN_INLIERS) {
        return false;
    }
    cv::Matx33d h = as_3x3(m);
    if (!(std::abs(h(2, 2)) > 1e-12)) {
        return false;
    }
    h = h * (1.0 / h(2, 2));
    const cv::Matx22d a(h(0, 0), h(0, 1), h(1, 0), h(1, 1));
    if (!(cv::determinant(a) > 0.0)) {
        return false;  // a mirror image, or a collapse onto a line
    }
    // The singular values are the largest and smallest stretch: both near 1 means no zoom and
    // no shear.
    cv::Matx21d w;
    cv::SVD::compute(a, w, cv::SVD::NO_UV);
    if (w(0) > 1.1 || w(1) < 0.9 || w(0) / w(1) > 1.05) {
        return false;
    }
    // Perspective: how much the projective divisor changes across the frame.
    const double tilt = std::abs(h(2, 0)) * size.width + std::abs(h(2, 1)) * size.height;
    if (tilt > 0.02) {
        return false;
    }
    const double bound = std::hypot(size.width, size.height) / 3.0;
    const cv::Point2d corners[] = {{0, 0},
                                   {double(size.width), 0},
                                   {0, double(size.height)},
                                   {double(size.width), double(size.height)}};
    for (const cv::Point2d& c : corners) {
        const cv::Vec3d p = h * cv::Vec3d(c.x, c.y, 1.0);
        if (!(p[2] > 0.0) || !std::isfinite(p[0]) || !std::isfinite(p[1]) ||
            std::hypot(p[0] / p[2] - c.x, p[1] / p[2] - c.y) > bound) {
            return false;
        }
    }
    return true;
}

PlausibilityGuard::PlausibilityGuard(std::unique_ptr<Registrar> inner, cv::Size size)
    : _inner(std::move(inner)), _size(size) {}

Registration PlausibilityGuard::estimate(const cv::Mat& grey) {
    Registration r = _inner->estimate(grey);
    if (!r.ok || !plausible_motion(r.m, _size, r.inliers)) {
        return {};
    }
    return r;
}

}  // namespace nightcomb
