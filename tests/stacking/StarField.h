#pragma once
// Synthetic ground truth for the stacking tests and benchmarks: a star field with a fixed seed,
// rendered as seen through a known transform, with background noise. Header-only so the
// benchmarks can use it without building the tests.

#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

namespace nightcomb::test {

struct Star {
    cv::Point2d pos;  // base-frame coordinates
    double sigma;
    double peak;
    cv::Vec3d colour;  // BGR weights
};

inline std::vector<Star> make_stars(cv::Size size, int count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    // Stars also outside the frame, so a moved frame still shows stars near its edges.
    std::uniform_real_distribution<double> x(-0.2 * size.width, 1.2 * size.width);
    std::uniform_real_distribution<double> y(-0.2 * size.height, 1.2 * size.height);
    std::uniform_real_distribution<double> sigma(0.9, 2.6);
    std::uniform_real_distribution<double> peak(60.0, 240.0);
    std::uniform_real_distribution<double> tint(0.75, 1.0);
    std::vector<Star> stars;
    for (int k = 0; k < count; ++k) {
        stars.push_back(
            {{x(rng), y(rng)}, sigma(rng), peak(rng), {tint(rng), tint(rng), tint(rng)}});
    }
    return stars;
}

// The frame whose coordinates map to base coordinates by frame_to_base (a 3x3 homography):
// a star at base position p appears at frame_to_base^-1(p).
inline cv::Mat render_frame(cv::Size size, const std::vector<Star>& stars,
                            const cv::Matx33d& frame_to_base, double noise_sigma,
                            std::uint32_t noise_seed) {
    const cv::Matx33d to_frame = frame_to_base.inv();
    cv::Mat img(size, CV_64FC3, cv::Scalar::all(12.0));
    for (const Star& s : stars) {
        const cv::Vec3d p = to_frame * cv::Vec3d(s.pos.x, s.pos.y, 1.0);
        const double fx = p[0] / p[2];
        const double fy = p[1] / p[2];
        const int r = static_cast<int>(std::ceil(4.0 * s.sigma));
        const int x0 = static_cast<int>(std::floor(fx)) - r;
        const int y0 = static_cast<int>(std::floor(fy)) - r;
        for (int yy = std::max(0, y0); yy <= std::min(size.height - 1, y0 + 2 * r + 1); ++yy) {
            cv::Vec3d* row = img.ptr<cv::Vec3d>(yy);
            for (int xx = std::max(0, x0); xx <= std::min(size.width - 1, x0 + 2 * r + 1); ++xx) {
                const double d2 = (xx - fx) * (xx - fx) + (yy - fy) * (yy - fy);
                const double v = s.peak * std::exp(-d2 / (2.0 * s.sigma * s.sigma));
                row[xx] += v * s.colour;
            }
        }
    }
    if (noise_sigma > 0.0) {
        cv::Mat noise(size, CV_64FC3);
        cv::RNG rng(noise_seed);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, noise_sigma);
        img += noise;
    }
    cv::Mat out;
    img.convertTo(out, CV_8UC3);
    return out;
}

// Rotation by deg (counter-clockwise on screen for positive values, as getRotationMatrix2D)
// about centre, then translation by (tx, ty); as a 3x3 matrix.
inline cv::Matx33d rotation_about(cv::Point2d centre, double deg, double tx = 0.0,
                                  double ty = 0.0) {
    const double a = deg * CV_PI / 180.0;
    const double al = std::cos(a);
    const double be = std::sin(a);
    return cv::Matx33d(al, be, (1 - al) * centre.x - be * centre.y + tx, -be, al,
                       be * centre.x + (1 - al) * centre.y + ty, 0, 0, 1);
}

// Mean distance between the images of the four frame corners under two transforms.
inline double mean_corner_error(const cv::Matx33d& a, const cv::Matx33d& b, cv::Size size) {
    const cv::Point2d corners[] = {{0, 0},
                                   {double(size.width - 1), 0},
                                   {0, double(size.height - 1)},
                                   {double(size.width - 1), double(size.height - 1)}};
    double sum = 0;
    for (const cv::Point2d& c : corners) {
        const cv::Vec3d pa = a * cv::Vec3d(c.x, c.y, 1);
        const cv::Vec3d pb = b * cv::Vec3d(c.x, c.y, 1);
        sum += std::hypot(pa[0] / pa[2] - pb[0] / pb[2], pa[1] / pa[2] - pb[1] / pb[2]);
    }
    return sum / 4.0;
}

// A 2x3 or 3x3 CV_64F matrix as a 3x3 homography.
inline cv::Matx33d as_homography(const cv::Mat& m) {
    cv::Matx33d h = cv::Matx33d::eye();
    for (int r = 0; r < m.rows; ++r) {
        for (int c = 0; c < 3; ++c) {
            h(r, c) = m.at<double>(r, c);
        }
    }
    return h;
}

}  // namespace nightcomb::test
