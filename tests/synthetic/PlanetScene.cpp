/*
 * Renders the disc pixel by pixel from a formula: each frame pixel is mapped to base coordinates,
 * and its brightness is the product of limb, band, spot and edge coverage. No image is resampled,
 * so a moved frame carries no interpolation error.
 */
#include "PlanetScene.h"

#include <algorithm>
#include <cmath>

namespace nightcomb::synthetic {

cv::Mat render_planet(cv::Size size, const Planet& planet, const cv::Matx33d& frame_to_base) {
    cv::Mat img(size, CV_32FC3, cv::Scalar::all(0));
    const double t = planet.tilt_deg * CV_PI / 180.0;
    const double ct = std::cos(t);
    const double st = std::sin(t);
    const double r = planet.radius;
    for (int y = 0; y < size.height; ++y) {
        cv::Vec3f* row = img.ptr<cv::Vec3f>(y);
        for (int x = 0; x < size.width; ++x) {
            const cv::Vec3d q = frame_to_base * cv::Vec3d(x, y, 1.0);
            // Dividing by q[2] lets frame_to_base be a full homography.
            const double dx = q[0] / q[2] - planet.centre.x;
            const double dy = q[1] / q[2] - planet.centre.y;
            const double d = std::hypot(dx, dy);
            // Anti-aliased limb: coverage falls from 1 to 0 across one pixel.
            const double cover = std::clamp(r + 0.5 - d, 0.0, 1.0);
            if (cover <= 0.0) {
                continue;
            }
            // Capped at 1, since covered pixels reach half a pixel past the radius; limb then runs
            // from 1 at the centre to 0.4 at the edge.
            const double rho = std::min(d / r, 1.0);
            const double mu = std::sqrt(std::max(0.0, 1.0 - rho * rho));
            const double limb = 1.0 - 0.6 * (1.0 - mu);
            // Latitude along the tilted axis; bands are smooth stripes of it.
            const double lat = (-st * dx + ct * dy) / r;
            const double band = 1.0 - 0.22 * std::pow(std::sin(3.4 * lat * CV_PI), 2) -
                                0.12 * std::exp(-std::pow((lat - 0.35) / 0.06, 2));
            const double sx = (ct * dx + st * dy) / r - 0.3;
            const double sy = lat + 0.25;
            const double spot = 1.0 - 0.3 * std::exp(-(sx * sx / 0.01 + sy * sy / 0.004));
            const double v = planet.brightness * limb * band * spot * cover;
            row[x] = cv::Vec3f(static_cast<float>(0.78 * v), static_cast<float>(0.92 * v),
                               static_cast<float>(v));
        }
    }
    return img;
}

}  // namespace nightcomb::synthetic
