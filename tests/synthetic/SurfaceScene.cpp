/*
 * Builds one large random ground texture in the constructor, then cuts frames out of it by
 * warping. Every view samples the same unchanged texture, so two views differ only by their
 * motions, and the same size and seed give the same ground again.
 */
#include "SurfaceScene.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

namespace nightcomb::synthetic {

SurfaceScene::SurfaceScene(cv::Size frame_size, std::uint32_t seed) : _frame_size(frame_size) {
    // Spare ground around the frame for shifts and turns: 320x240 gives a margin of 88 and a
    // 496x416 texture.
    const int margin = std::max(frame_size.width, frame_size.height) / 4 + 8;
    const cv::Size size(frame_size.width + 2 * margin, frame_size.height + 2 * margin);
    _origin = cv::Point2d(margin, margin);
    cv::RNG rng(seed);
    // Rolling ground: noise smoothed at a few scales.
    cv::Mat ground(size, CV_32F, cv::Scalar(0));
    for (double scale : {40.0, 12.0, 3.0}) {
        cv::Mat n(size, CV_32F);
        rng.fill(n, cv::RNG::NORMAL, 0.0, 1.0);
        cv::GaussianBlur(n, n, cv::Size(), scale);
        cv::Scalar mean;
        cv::Scalar dev;
        cv::meanStdDev(n, mean, dev);
        // Blurring shrinks the noise's deviation, so each layer is divided by its own and then
        // weighted: 27 grey levels for scale 40, 10.8 for 12 and 3. The floor of 1e-6 avoids a
        // division by zero.
        ground += n * (18.0 / std::max(dev[0], 1e-6) * (scale > 20 ? 1.5 : 0.6));
    }
    _texture = ground + 120.0;
    // Craters: a dark bowl lit from one side with a bright rim, radii from small to large.
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> ux(0.0, size.width);
    std::uniform_real_distribution<double> uy(0.0, size.height);
    std::uniform_real_distribution<double> ur(0.0, 1.0);
    const int craters = size.area() / 2500;
    for (int k = 0; k < craters; ++k) {
        const double cx = ux(g);
        const double cy = uy(g);
        // The cube favours small craters: a draw of 0.5 gives radius 8, and only draws near 1
        // approach 43.
        const double rad = 3.0 + 40.0 * std::pow(ur(g), 3.0);
        // At 1.6 radii the rim term has faded to about exp(-25), so cutting the box there leaves
        // no edge.
        const int x0 = std::max(0, static_cast<int>(cx - 1.6 * rad));
        const int x1 = std::min(size.width - 1, static_cast<int>(cx + 1.6 * rad));
        const int y0 = std::max(0, static_cast<int>(cy - 1.6 * rad));
        const int y1 = std::min(size.height - 1, static_cast<int>(cy + 1.6 * rad));
        for (int y = y0; y <= y1; ++y) {
            float* row = _texture.ptr<float>(y);
            for (int x = x0; x <= x1; ++x) {
                const double dx = (x - cx) / rad;
                const double dy = (y - cy) / rad;
                const double d = std::hypot(dx, dy);
                double v = 0.0;
                if (d < 1.0) {
                    v = -35.0 * (1.0 - d * d) * (0.6 + 0.4 * dx);  // shaded bowl
                }
                v += 30.0 * std::exp(-std::pow((d - 1.0) / 0.12, 2)) * (0.5 - 0.5 * dx);
                row[x] += static_cast<float>(v);
            }
        }
    }
    // The texture is sampled between its pixels: keep it smoother than one pixel.
    cv::GaussianBlur(_texture, _texture, cv::Size(), 0.8);
}

cv::Mat SurfaceScene::view(const cv::Matx33d& frame_to_base) const {
    // Applied right to left: frame to base, then base to texture. With margin 88 and no motion,
    // frame pixel (10, 20) reads texture (98, 108).
    const cv::Matx33d to_texture =
        cv::Matx33d(1, 0, _origin.x, 0, 1, _origin.y, 0, 0, 1) * frame_to_base;
    cv::Mat grey;
    // The matrix already leads from output to source, hence WARP_INVERSE_MAP; without it OpenCV
    // would invert the motion. Views reaching past the margin see mirrored ground.
    cv::warpPerspective(_texture, grey, cv::Mat(to_texture), _frame_size,
                        cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    cv::Mat out;
    cv::Mat channels[] = {grey * 0.95, grey * 0.98, grey};
    cv::merge(channels, 3, out);
    return out;
}

}  // namespace nightcomb::synthetic
