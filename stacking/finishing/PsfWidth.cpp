#include "stacking/finishing/PsfWidth.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace nightcomb {

namespace {

// The two scales the image is looked at. A Gaussian-blurred step of sigma s, seen through a
// Gaussian derivative of scale a, has a gradient peak proportional to 1 / sqrt(s^2 + a^2);
// the ratio of the peaks at two scales gives s without knowing the step's height. Likewise a
// Gaussian star's peak falls as s^2 / (s^2 + a^2).
constexpr double kFine = 1.0;
constexpr double kCoarse = 2.0;
// Only features this many noise levels strong are measured: weaker ones mostly measure noise.
constexpr double kEdgeStrength = 15.0;
constexpr double kStarHeight = 12.0;
// A core's width rests on three pixels' logarithms: only bright cores give it to a few percent,
// and the faint ones' errors would gather in the narrow tail that is taken.
constexpr double kCoreHeight = 30.0;
constexpr int kMinEdgeSamples = 40;
// No edge of the object itself is a perfect step: a pixel's area alone is a box of sigma 0.29,
// and a rendered or real limb is softer still. Taken off in quadrature, so a sharp stack is
// not taken for a blurred one.
constexpr double kEdgeOwnWidth = 0.5;
// Of the edges, those at least this share of the strongest (98th percentile) are measured.
constexpr double kStrongShare = 0.4;
constexpr int kMinStars = 8;
// Wider than this, the "blur" is the object's own smooth shape rather than the seeing's.
constexpr double kWidest = 6.0;
// A star field has little area above the sky; a planet or the Moon has much. A small planet
// may have less than a dense field, but its disc has no isolated cores to measure.
constexpr double kStarFieldArea = 0.15;
// Pixels of the smallest object whose edges are measured on a dark sky (a disc of radius 25).
constexpr int kSmallestObject = 2000;
// Rendered or resolved stars are never narrower than about this in themselves; taken off in
// quadrature it leaves the blur, and on true points it undoes too little, the safe side.
constexpr double kStarOwnWidth = 0.9;
// The narrowest isolated stars are those nearest to points.
constexpr double kNarrowStars = 0.05;

cv::Mat gaussian_kernel(double s) {
    const int r = static_cast<int>(std::ceil(4.0 * s));
    cv::Mat k(2 * r + 1, 1, CV_32F);
    double sum = 0;
    for (int t = -r; t <= r; ++t) {
        const double v = std::exp(-t * t / (2.0 * s * s));
        k.at<float>(t + r) = static_cast<float>(v);
        sum += v;
    }
    k /= sum;
    return k;
}

// Correlation kernel whose response to f(x) = x is exactly 1.
cv::Mat derivative_kernel(double s) {
    const cv::Mat g = gaussian_kernel(s);
    const int r = g.rows / 2;
    cv::Mat k(g.size(), CV_32F);
    double moment = 0;
    for (int t = -r; t <= r; ++t) {
        k.at<float>(t + r) = static_cast<float>(t * g.at<float>(t + r));
        moment += t * t * g.at<float>(t + r);
    }
    k /= moment;
    return k;
}

struct Gradient {
    cv::Mat magnitude;
    cv::Mat gx, gy;
    double noise = 0;  // standard deviation of one component for white noise of sigma 1
};

Gradient gradient_at(const cv::Mat& grey, double s) {
    const cv::Mat g = gaussian_kernel(s);
    const cv::Mat d = derivative_kernel(s);
    Gradient out;
    cv::sepFilter2D(grey, out.gx, CV_32F, d, g, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    cv::sepFilter2D(grey, out.gy, CV_32F, g, d, cv::Point(-1, -1), 0, cv::BORDER_REFLECT_101);
    cv::magnitude(out.gx, out.gy, out.magnitude);
    out.noise = cv::norm(g) * cv::norm(d);
    return out;
}

double percentile(std::vector<double> v, double p) {
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
    return v[i];
}

// The peak of a parabola through three samples a point apart: the maximum between grid points.
double peak_of(double before, double at, double after) {
    const double curvature = 2.0 * at - before - after;
    if (curvature <= 0) {
        return at;
    }
    return at + (after - before) * (after - before) / (8.0 * curvature);
}

struct EdgePoint {
    double strength;
    double width;
};

std::vector<double> edge_widths(const cv::Mat& grey, double noise) {
    const Gradient fine = gradient_at(grey, kFine);
    const Gradient coarse = gradient_at(grey, kCoarse);
    const double threshold = kEdgeStrength * noise * coarse.noise;
    // Far enough from the border that the reflection does not shape the measured profile.
    const int margin = static_cast<int>(std::ceil(4.0 * kCoarse)) + 2;
    std::vector<EdgePoint> points;
    for (int y = margin; y < grey.rows - margin; ++y) {
        const float* m2 = coarse.magnitude.ptr<float>(y);
        for (int x = margin; x < grey.cols - margin; ++x) {
            const double m = m2[x];
            if (m <= threshold) {
                continue;
            }
            // Across the edge: the neighbour pair nearest the gradient direction.
            const double gx = coarse.gx.at<float>(y, x);
            const double gy = coarse.gy.at<float>(y, x);
            const double angle = std::atan2(gy, gx);
            const int sector =
                static_cast<int>(std::lround(angle / (CV_PI / 4.0))) & 3;  // 0, 45, 90, 135
            static const int kDx[4] = {1, 1, 0, -1};
            static const int kDy[4] = {0, 1, 1, 1};
            const int dx = kDx[sector];
            const int dy = kDy[sector];
            const double before = coarse.magnitude.at<float>(y - dy, x - dx);
            const double after = coarse.magnitude.at<float>(y + dy, x + dx);
            if (m < before || m <= after) {
                continue;
            }
            const double p2 = peak_of(before, m, after);
            const double p1 =
                peak_of(fine.magnitude.at<float>(y - dy, x - dx), fine.magnitude.at<float>(y, x),
                        fine.magnitude.at<float>(y + dy, x + dx));
            const double r2 = (p1 / p2) * (p1 / p2);
            double width = kWidest * 2.0;
            if (r2 > 1.0 + 1e-6) {
                const double s2 = (kCoarse * kCoarse - r2 * kFine * kFine) / (r2 - 1.0);
                if (s2 <= 0) {
                    // Sharper than any blurred step: a corner, a thin line or a noise spike,
                    // none of which tells the blur.
                    continue;
                }
                width = std::sqrt(s2);
            }
            points.push_back({p2, width});
        }
    }
    // Only the strongest edges: the limb of a planet, crater walls. Weaker ones are mostly the
    // object's own smooth shading, whose width is not the blur's.
    std::vector<double> widths;
    if (points.empty()) {
        return widths;
    }
    std::vector<double> strengths;
    strengths.reserve(points.size());
    for (const EdgePoint& e : points) {
        strengths.push_back(e.strength);
    }
    const double strong = kStrongShare * percentile(strengths, 0.98);
    for (const EdgePoint& e : points) {
        if (e.strength >= strong) {
            widths.push_back(e.width);
        }
    }
    return widths;
}

// The width of a sampled Gaussian from its logarithm's curvature across the peak, which is
// exact wherever the peak falls between pixels. <= 0: not a Gaussian core (noise, a plateau).
double core_width_squared(double before, double at, double after) {
    if (before <= 0 || at <= 0 || after <= 0) {
        return 0.0;
    }
    const double curvature = 2.0 * std::log(at) - std::log(before) - std::log(after);
    return curvature > 1e-6 ? 1.0 / curvature : 0.0;
}

// Stars alone on the sky: nothing on a ring around the peak rises above a small share of it,
// so a neighbour's wing does not widen the core that is measured.
bool isolated(const cv::Mat& fine, int x, int y, double sky, double peak) {
    constexpr int kRing = 7;
    constexpr double kNeighbourShare = 0.12;
    for (int k = 0; k < 16; ++k) {
        const double a = k * CV_PI / 8.0;
        const int xx = x + static_cast<int>(std::lround(kRing * std::cos(a)));
        const int yy = y + static_cast<int>(std::lround(kRing * std::sin(a)));
        if (fine.at<float>(yy, xx) - sky > kNeighbourShare * peak) {
            return false;
        }
    }
    return true;
}

std::vector<double> star_widths(const cv::Mat& grey, double sky, double noise) {
    cv::Mat fine;
    cv::GaussianBlur(grey, fine, cv::Size(), kFine, kFine, cv::BORDER_REFLECT_101);
    cv::Mat local_max;
    cv::dilate(fine, local_max, cv::Mat::ones(5, 5, CV_8U));
    const int margin = static_cast<int>(std::ceil(4.0 * kCoarse)) + 2;
    std::vector<double> widths;
    for (int y = margin; y < grey.rows - margin; ++y) {
        for (int x = margin; x < grey.cols - margin; ++x) {
            const double p1 = fine.at<float>(y, x) - sky;
            if (fine.at<float>(y, x) < local_max.at<float>(y, x) || p1 < kCoreHeight * noise ||
                !isolated(fine, x, y, sky, p1)) {
                continue;
            }
            // The core on the stack itself: the smoothed image only found it.
            int cx = x;
            int cy = y;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (grey.at<float>(y + dy, x + dx) > grey.at<float>(cy, cx)) {
                        cx = x + dx;
                        cy = y + dy;
                    }
                }
            }
            auto v = [&](int dx, int dy) { return grey.at<float>(cy + dy, cx + dx) - sky; };
            const double sx = core_width_squared(v(-1, 0), v(0, 0), v(1, 0));
            const double sy = core_width_squared(v(0, -1), v(0, 0), v(0, 1));
            if (sx <= 0 || sy <= 0) {
                continue;
            }
            widths.push_back(std::sqrt(0.5 * (sx + sy)));
        }
    }
    return widths;
}

int largest_blob(const cv::Mat& mask) {
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    int largest = 0;
    for (int i = 1; i < n; ++i) {
        largest = std::max(largest, stats.at<int>(i, cv::CC_STAT_AREA));
    }
    return largest;
}

double median_of(const cv::Mat& grey) {
    std::vector<float> v;
    v.reserve(grey.total());
    for (int y = 0; y < grey.rows; ++y) {
        const float* p = grey.ptr<float>(y);
        v.insert(v.end(), p, p + grey.cols);
    }
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The spectrum's radial bins: 0.01 cycles per pixel each, up to 0.5.
constexpr int kBins = 50;

// The image's spectrum through a Hanning window (times the weight, if any), so the frame's
// borders are no jump; the window's energy scales the white noise's flat floor. No spectrum
// when the window leaves nothing.
struct WindowedSpectrum {
    cv::Mat spectrum;
    double energy = 0;
};

WindowedSpectrum windowed_spectrum(const cv::Mat& grey_f32, const cv::Mat& weight) {
    WindowedSpectrum out;
    cv::Mat w;
    cv::createHanningWindow(w, grey_f32.size(), CV_32F);
    if (!weight.empty()) {
        w = w.mul(weight);
    }
    out.energy = cv::sum(w.mul(w))[0];
    if (out.energy <= 0) {
        return out;
    }
    const cv::Mat centred = grey_f32 - cv::mean(grey_f32, w > 0)[0];
    cv::dft(centred.mul(w), out.spectrum, cv::DFT_COMPLEX_OUTPUT);
    return out;
}

// The spectrum's power summed over rings of equal frequency, with how many points each holds.
struct RadialPower {
    std::vector<double> power = std::vector<double>(kBins, 0.0);
    std::vector<int> count = std::vector<int>(kBins, 0);
};

RadialPower radial_power(const cv::Mat& spectrum) {
    RadialPower out;
    const int h = spectrum.rows;
    const int wd = spectrum.cols;
    for (int y = 0; y < h; ++y) {
        const double fy = (y <= h / 2 ? y : y - h) / double(h);
        const cv::Vec2f* row = spectrum.ptr<cv::Vec2f>(y);
        for (int x = 0; x < wd; ++x) {
            const double fx = (x <= wd / 2 ? x : x - wd) / double(wd);
            const int bin = static_cast<int>(std::hypot(fx, fy) * 100.0);
            if (bin < kBins) {
                out.power[static_cast<size_t>(bin)] +=
                    double(row[x][0]) * row[x][0] + double(row[x][1]) * row[x][1];
                ++out.count[static_cast<size_t>(bin)];
            }
        }
    }
    return out;
}

// A sparse star field, or a few stars: points on a sky, no object whose detail falls off
// as a power law, and each star's own width would be read as blur.
bool sparse_star_field(const cv::Mat& grey_f32, double noise) {
    const cv::Mat bright = grey_f32 > median_of(grey_f32) + kStarHeight * noise;
    return cv::countNonZero(bright) < kStarFieldArea * grey_f32.total() &&
           largest_blob(bright) < kSmallestObject;
}

// The normal equations of the least squares fit of log(P - floor) = a - beta log f - c f^2,
// over the bins it was taken on; highest is the last bin's frequency.
struct BendFit {
    cv::Matx33d ata = cv::Matx33d::zeros();
    cv::Vec3d atb = cv::Vec3d(0, 0, 0);
    int used = 0;
    double highest = 0;
};

// The bins well above the floor, from the first that is not the object's overall shape, up to
// where the floor is met: beyond it the noise decides.
BendFit fit_bend(const RadialPower& radial, double floor) {
    constexpr double kAboveFloor = 6.0;
    constexpr int kFirstBin = 3;
    BendFit fit;
    for (int b = kFirstBin; b < kBins; ++b) {
        if (radial.count[static_cast<size_t>(b)] == 0) {
            continue;
        }
        const double p =
            radial.power[static_cast<size_t>(b)] / radial.count[static_cast<size_t>(b)];
        if (p < kAboveFloor * floor) {
            break;
        }
        const double f = (b + 0.5) / 100.0;
        const cv::Vec3d row(1.0, -std::log(f), -f * f);
        const double y = std::log(p - floor);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                fit.ata(i, j) += row[i] * row[j];
            }
            fit.atb[i] += row[i] * y;
        }
        ++fit.used;
        fit.highest = f;
    }
    return fit;
}

}  // namespace

PsfEstimate estimate_psf_from_spectrum(const cv::Mat& grey_f32, const cv::Mat& weight,
                                       double noise) {
    CV_Assert(grey_f32.type() == CV_32FC1);
    PsfEstimate out;
    if (grey_f32.rows < 64 || grey_f32.cols < 64 || noise <= 0) {
        return out;
    }
    const WindowedSpectrum windowed = windowed_spectrum(grey_f32, weight);
    if (windowed.energy <= 0) {
        return out;
    }
    const RadialPower radial = radial_power(windowed.spectrum);
    if (sparse_star_field(grey_f32, noise)) {
        return out;
    }
    const BendFit fit = fit_bend(radial, noise * noise * windowed.energy);
    // Too short a stretch above the floor cannot tell the bend from the power law.
    if (fit.used < 8 || fit.highest < 0.12) {
        return out;
    }
    cv::Vec3d x;
    if (!cv::solve(fit.ata, fit.atb, x, cv::DECOMP_SVD)) {
        return out;
    }
    const double c = x[2];
    out.samples = fit.used;
    if (c <= 0) {
        return out;  // no bend: nothing blurred it that can be seen
    }
    out.sigma_px = std::sqrt(c) / (2.0 * CV_PI);
    out.ok = out.sigma_px < kWidest && x[1] > -1.0 && x[1] < 6.0;
    return out;
}

PsfEstimate estimate_psf_width(const cv::Mat& grey_f32, double noise) {
    CV_Assert(grey_f32.type() == CV_32FC1);
    PsfEstimate out;
    const int margin = static_cast<int>(std::ceil(4.0 * kCoarse)) + 2;
    if (grey_f32.rows <= 2 * margin + 2 || grey_f32.cols <= 2 * margin + 2) {
        return out;
    }
    double lo = 0;
    double hi = 0;
    cv::minMaxLoc(grey_f32, &lo, &hi);
    // Noise-free renders still have rounding; a flat image then measures nothing.
    noise = std::max(noise, 1e-5 * std::max(1.0, hi - lo));
    if (hi - lo <= kEdgeStrength * noise) {
        return out;
    }
    const double sky = median_of(grey_f32);
    const cv::Mat bright = grey_f32 > sky + kStarHeight * noise;
    const double bright_area = cv::countNonZero(bright) / double(grey_f32.total());
    if (bright_area < kStarFieldArea) {
        const std::vector<double> stars = star_widths(grey_f32, sky, noise);
        if (static_cast<int>(stars.size()) >= kMinStars) {
            // The narrowest cores: the others are wider in themselves. Even those may be disks
            // of their own rather than points, so their own width is taken off.
            const double w = percentile(stars, kNarrowStars);
            out.sigma_px = std::sqrt(std::max(0.0, w * w - kStarOwnWidth * kStarOwnWidth));
            out.samples = static_cast<int>(stars.size());
            out.from_stars = true;
            out.ok = out.sigma_px < kWidest;
            return out;
        }
        // Too few stars to measure, and no object large enough to have edges of its own: a
        // star's profile read as an edge takes the star's own width for blur.
        if (largest_blob(bright) < kSmallestObject) {
            return out;
        }
    }
    const std::vector<double> edges = edge_widths(grey_f32, noise);
    if (static_cast<int>(edges.size()) < kMinEdgeSamples) {
        return out;
    }
    // The sharper strong edges: an object's own soft edges only ever widen the measure.
    const double w = percentile(edges, 0.25);
    out.sigma_px = std::sqrt(std::max(0.0, w * w - kEdgeOwnWidth * kEdgeOwnWidth));
    out.samples = static_cast<int>(edges.size());
    out.ok = out.sigma_px < kWidest;
    return out;
}

}  // namespace nightcomb
