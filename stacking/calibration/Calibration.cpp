#include "stacking/calibration/Calibration.h"

#include <opencv2/core.hpp>

namespace nightcomb {

cv::Mat calibrate_frame(const cv::Mat& frame, const CalibrationMasters& masters) {
    if (masters.empty() || frame.empty()) {
        return frame;
    }
    const int channels = (masters.dark.empty() ? masters.flat : masters.dark).channels();
    if (frame.size() != masters.size() || frame.channels() != channels) {
        return {};
    }
    cv::Mat f;
    frame.convertTo(f, CV_MAKETYPE(CV_32F, channels));
    if (!masters.dark.empty()) {
        f -= masters.dark;
        // A pixel darker than the dark is noise around black, not less than black.
        f = cv::max(f, 0.0);
    }
    if (!masters.flat.empty()) {
        cv::divide(f, masters.flat, f);
    }
    cv::Mat out;
    // convertTo rounds and saturates at the type's white: a bright pixel over a dim corner of
    // the flat is clipped, never wrapped.
    f.convertTo(out, frame.type());
    return out;
}

namespace {

// The BGR channel of the colour at site (dy, dx) of a pattern's 2x2 cell; -1 for no pattern.
int site_channel(const std::string& pattern, int dy, int dx) {
    switch (pattern[static_cast<std::size_t>(2 * dy + dx)]) {
        case 'B':
            return 0;
        case 'G':
            return 1;
        case 'R':
            return 2;
        default:
            return -1;
    }
}

// Each site of the mosaic from its own colour's channel of a 3-channel float master.
cv::Mat mosaic_of(const cv::Mat& bgr, const std::string& pattern) {
    cv::Mat mosaic(bgr.size(), CV_32FC1);
    for (int y = 0; y < bgr.rows; ++y) {
        const auto* in = bgr.ptr<cv::Vec3f>(y);
        auto* out = mosaic.ptr<float>(y);
        for (int x = 0; x < bgr.cols; ++x) {
            out[x] = in[x][site_channel(pattern, y % 2, x % 2)];
        }
    }
    return mosaic;
}

// A mosaic flat divided by the mean of each colour's sites; a colour whose mean is not positive
// is left as it is.
void normalise_sites(const std::string& pattern, cv::Mat* flat) {
    double sum[3] = {0.0, 0.0, 0.0};
    double count[3] = {0.0, 0.0, 0.0};
    for (int y = 0; y < flat->rows; ++y) {
        const auto* row = flat->ptr<float>(y);
        for (int x = 0; x < flat->cols; ++x) {
            const int c = site_channel(pattern, y % 2, x % 2);
            sum[c] += row[x];
            count[c] += 1.0;
        }
    }
    for (int y = 0; y < flat->rows; ++y) {
        auto* row = flat->ptr<float>(y);
        for (int x = 0; x < flat->cols; ++x) {
            const int c = site_channel(pattern, y % 2, x % 2);
            const double mean = count[c] > 0.0 ? sum[c] / count[c] : 0.0;
            if (mean > 0.0) {
                row[x] = static_cast<float>(row[x] / mean);
            }
        }
    }
}

bool is_pattern(const std::string& pattern) {
    return pattern == "RGGB" || pattern == "GRBG" || pattern == "GBRG" || pattern == "BGGR";
}

}  // namespace

CalibrationMasters mosaic_masters(const CalibrationMasters& masters, const std::string& pattern) {
    CalibrationMasters out;
    if (!is_pattern(pattern)) {
        return out;
    }
    out.bits = masters.bits;
    out.flat_left_alone = masters.flat_left_alone;
    out.dark_clamped = masters.dark_clamped;
    out.flat_clamped = masters.flat_clamped;
    if (!masters.dark.empty()) {
        out.dark = mosaic_of(masters.dark, pattern);
    }
    if (!masters.flat.empty()) {
        out.flat = mosaic_of(masters.flat, pattern);
        normalise_sites(pattern, &out.flat);
    }
    return out;
}

}  // namespace nightcomb
