#include "stacking/quality/FocusMeasure.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

namespace nightcomb {

namespace {

// Threshold of a star above the background, in the background's noise.
constexpr double DETECT_SIGMAS = 5.0;
// However quiet the sky (a synthetic one has no noise at all), a star stands this share of the
// frame's brightest value above it.
constexpr double MIN_DETECT_SHARE = 0.05;
constexpr double MAX_APERTURE = 60.0;
constexpr int RING_WIDTH = 3;
// A median from this many pixels at most: the sky's level does not need every one.
constexpr int BACKGROUND_SAMPLES = 100000;

cv::Mat as_float(const cv::Mat& grey) {
    cv::Mat f;
    if (grey.channels() == 1) {
        grey.convertTo(f, CV_32F);
    } else {
        cv::Mat single;
        cv::cvtColor(grey, single, grey.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        single.convertTo(f, CV_32F);
    }
    return f;
}

double median_of(std::vector<float>& values) {
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

struct Sky {
    double level = 0.0;
    double noise = 0.0;  // the median absolute deviation as a Gaussian's sigma
};

// The sky's level and noise from an even sample of the frame: stars are too few to move a
// median.
Sky sky_of(const cv::Mat& f) {
    const std::size_t total = f.total();
    const std::size_t step = std::max<std::size_t>(1, total / BACKGROUND_SAMPLES);
    std::vector<float> values;
    values.reserve(total / step + 1);
    for (int y = 0; y < f.rows; ++y) {
        const float* row = f.ptr<float>(y);
        for (int x = static_cast<int>((static_cast<std::size_t>(y) * f.cols) % step); x < f.cols;
             x += static_cast<int>(step)) {
            values.push_back(row[x]);
        }
    }
    Sky sky;
    sky.level = median_of(values);
    for (float& v : values) {
        v = static_cast<float>(std::abs(v - sky.level));
    }
    sky.noise = 1.4826 * median_of(values);
    return sky;
}

double detect_threshold(const cv::Mat& f, const Sky& sky) {
    double peak = 0.0;
    cv::minMaxLoc(f, nullptr, &peak);
    return sky.level + std::max(DETECT_SIGMAS * sky.noise, MIN_DETECT_SHARE * (peak - sky.level));
}

// The median of the ring from `inner` to `inner + RING_WIDTH` around `centre`; `fallback` when
// the ring leaves the frame.
double ring_median(const cv::Mat& f, cv::Point2d centre, double inner, double fallback) {
    const double outer = inner + RING_WIDTH;
    const int x0 = static_cast<int>(std::floor(centre.x - outer));
    const int x1 = static_cast<int>(std::ceil(centre.x + outer));
    const int y0 = static_cast<int>(std::floor(centre.y - outer));
    const int y1 = static_cast<int>(std::ceil(centre.y + outer));
    if (x0 < 0 || y0 < 0 || x1 >= f.cols || y1 >= f.rows) {
        return fallback;
    }
    std::vector<float> ring;
    for (int y = y0; y <= y1; ++y) {
        const float* row = f.ptr<float>(y);
        for (int x = x0; x <= x1; ++x) {
            const double d = std::hypot(x - centre.x, y - centre.y);
            if (d >= inner && d < outer) {
                ring.push_back(row[x]);
            }
        }
    }
    return ring.empty() ? fallback : median_of(ring);
}

// The flux-weighted centre of what lies above `background` within `radius` of `start`.
cv::Point2d flux_centroid(const cv::Mat& f, cv::Point2d start, double radius, double background) {
    cv::Point2d centre = start;
    for (int pass = 0; pass < 3; ++pass) {
        double sum = 0.0;
        double sx = 0.0;
        double sy = 0.0;
        const int x0 = std::max(0, static_cast<int>(std::floor(centre.x - radius)));
        const int x1 = std::min(f.cols - 1, static_cast<int>(std::ceil(centre.x + radius)));
        const int y0 = std::max(0, static_cast<int>(std::floor(centre.y - radius)));
        const int y1 = std::min(f.rows - 1, static_cast<int>(std::ceil(centre.y + radius)));
        for (int y = y0; y <= y1; ++y) {
            const float* row = f.ptr<float>(y);
            for (int x = x0; x <= x1; ++x) {
                const double v = row[x] - background;
                if (v > 0.0 && std::hypot(x - centre.x, y - centre.y) <= radius) {
                    sum += v;
                    sx += v * x;
                    sy += v * y;
                }
            }
        }
        if (sum <= 0.0) {
            break;
        }
        centre = {sx / sum, sy / sum};
    }
    return centre;
}

double half_flux_diameter_of(const cv::Mat& f, cv::Point2d centre, double radius,
                             double background) {
    std::vector<std::pair<double, double>> pixels;  // distance, flux
    const int x0 = std::max(0, static_cast<int>(std::floor(centre.x - radius)));
    const int x1 = std::min(f.cols - 1, static_cast<int>(std::ceil(centre.x + radius)));
    const int y0 = std::max(0, static_cast<int>(std::floor(centre.y - radius)));
    const int y1 = std::min(f.rows - 1, static_cast<int>(std::ceil(centre.y + radius)));
    double total = 0.0;
    for (int y = y0; y <= y1; ++y) {
        const float* row = f.ptr<float>(y);
        for (int x = x0; x <= x1; ++x) {
            const double d = std::hypot(x - centre.x, y - centre.y);
            if (d <= radius) {
                // Below the background too: the noise then averages out instead of adding up.
                const double v = row[x] - background;
                pixels.emplace_back(d, v);
                total += v;
            }
        }
    }
    if (total <= 0.0) {
        return 0.0;
    }
    std::sort(pixels.begin(), pixels.end());
    // A pixel's flux is spread over its square: it counts as reached half way between its own
    // distance and the one before, so the radius does not jump by whole rings of pixels.
    double reached = 0.0;
    double previous = 0.0;
    for (const auto& [d, v] : pixels) {
        if (reached + v >= total / 2.0 && v > 0.0) {
            const double share = (total / 2.0 - reached) / v;
            return 2.0 * (previous + share * (d - previous));
        }
        reached += v;
        previous = d;
    }
    return 2.0 * radius;
}

struct Blob {
    float peak = 0.0f;
    cv::Rect box;
    cv::Point2d centre;
};

std::vector<Blob> brightest_blobs(const cv::Mat& f, const Sky& sky, int count) {
    cv::Mat smooth;
    cv::GaussianBlur(f, smooth, cv::Size(), 1.0);
    cv::Mat mask = smooth > detect_threshold(smooth, sky);
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centres;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centres, 8, CV_32S);
    std::vector<Blob> blobs(static_cast<std::size_t>(std::max(n, 1)));
    for (int y = 0; y < f.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        const float* value = smooth.ptr<float>(y);
        for (int x = 0; x < f.cols; ++x) {
            Blob& blob = blobs[static_cast<std::size_t>(label[x])];
            blob.peak = std::max(blob.peak, value[x]);
        }
    }
    std::vector<Blob> kept;
    for (int i = 1; i < n; ++i) {
        const cv::Rect box(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                           stats.at<int>(i, cv::CC_STAT_WIDTH),
                           stats.at<int>(i, cv::CC_STAT_HEIGHT));
        const bool on_edge =
            box.x == 0 || box.y == 0 || box.br().x >= f.cols || box.br().y >= f.rows;
        if (stats.at<int>(i, cv::CC_STAT_AREA) < 3 || on_edge) {
            continue;
        }
        Blob blob = blobs[static_cast<std::size_t>(i)];
        blob.box = box;
        blob.centre = {centres.at<double>(i, 0), centres.at<double>(i, 1)};
        kept.push_back(blob);
    }
    std::sort(kept.begin(), kept.end(),
              [](const Blob& a, const Blob& b) { return a.peak > b.peak; });
    if (static_cast<int>(kept.size()) > count) {
        kept.resize(static_cast<std::size_t>(count));
    }
    return kept;
}

}  // namespace

double half_flux_diameter(const cv::Mat& grey, cv::Point2d centre, double radius,
                          double background) {
    return half_flux_diameter_of(as_float(grey), centre, radius, background);
}

StarWidths median_star_hfd(const cv::Mat& grey, int brightest) {
    StarWidths widths;
    if (grey.empty()) {
        return widths;
    }
    const cv::Mat f = as_float(grey);
    const Sky sky = sky_of(f);
    std::vector<float> diameters;
    for (const Blob& blob : brightest_blobs(f, sky, brightest)) {
        // The blob is where the star stands clear of the noise; its wings reach further, the
        // more so the fainter it is against the threshold.
        const double above = 0.5 * std::max(blob.box.width, blob.box.height);
        const double aperture = std::min(MAX_APERTURE, std::max(2.0 * above, above + 4.0));
        const double local = ring_median(f, blob.centre, aperture, sky.level);
        const cv::Point2d centre = flux_centroid(f, blob.centre, aperture, local);
        const double hfd = half_flux_diameter_of(f, centre, aperture, local);
        if (hfd > 0.0) {
            diameters.push_back(static_cast<float>(hfd));
        }
    }
    widths.stars = static_cast<int>(diameters.size());
    widths.hfd = median_of(diameters);
    return widths;
}

double star_focus_score(const StarWidths& widths) {
    return widths.stars > 0 && widths.hfd > 0.0 ? 1.0 / widths.hfd : 0.0;
}

bool bright_centroid(const cv::Mat& grey, cv::Point2d* centre) {
    if (grey.empty()) {
        return false;
    }
    // A small copy is enough to find an object's middle.
    const double scale = std::min(1.0, 320.0 / std::max(grey.cols, grey.rows));
    cv::Mat small = as_float(grey);
    if (scale < 1.0) {
        cv::resize(small, small, cv::Size(), scale, scale, cv::INTER_AREA);
    }
    const Sky sky = sky_of(small);
    double peak = 0.0;
    cv::minMaxLoc(small, nullptr, &peak);
    if (peak - sky.level <= DETECT_SIGMAS * sky.noise || peak <= sky.level) {
        return false;
    }
    // Half way up to the brightest: the object's body, not the sky's noise around it.
    cv::Mat above = small - (sky.level + 0.5 * (peak - sky.level));
    cv::threshold(above, above, 0.0, 0.0, cv::THRESH_TOZERO);
    const cv::Moments m = cv::moments(above);
    if (m.m00 <= 0.0) {
        return false;
    }
    // Pixel centres: a small pixel's centre lies half a pixel in from its big one's corner.
    *centre = {(m.m10 / m.m00 + 0.5) / scale - 0.5, (m.m01 / m.m00 + 0.5) / scale - 0.5};
    return true;
}

}  // namespace nightcomb
