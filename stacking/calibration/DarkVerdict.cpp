#include "stacking/calibration/DarkVerdict.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace nightcomb {

namespace {

// Patches per short side of the frame: small enough that a planet a tenth of the frame across
// fills several, large enough that a patch's median is far steadier than one pixel.
constexpr int PATCHES_ACROSS = 32;
constexpr int MIN_PATCH_SIDE = 3;
// Fewer patches than this in either direction tell no structure: only the median judges.
constexpr int MIN_PATCHES = 4;
// Enough neighbour differences for a steady noise figure without going through a whole 100 MP
// master.
constexpr std::size_t NOISE_SAMPLES = 2'000'000;

// The value of rank k (0-based) of a histogram holding n samples.
int rank_in(const std::vector<std::int64_t>& histogram, std::int64_t k) {
    std::int64_t seen = 0;
    for (std::size_t v = 0; v < histogram.size(); ++v) {
        seen += histogram[v];
        if (seen > k) {
            return static_cast<int>(v);
        }
    }
    return static_cast<int>(histogram.size()) - 1;
}

// The median of every colour sample, from a histogram: exact for 8- and 16-bit samples, to
// 1/65535 of white for float ones. False when no sample is a number.
bool median_of(const cv::Mat& image, int colour_channels, double white, double* median) {
    const int depth = image.depth();
    const int bins = depth == CV_8U ? 256 : 65536;
    std::vector<std::int64_t> histogram(static_cast<std::size_t>(bins), 0);
    const int channels = image.channels();
    std::int64_t n = 0;
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            for (int c = 0; c < colour_channels; ++c) {
                const int i = x * channels + c;
                int bin = 0;
                switch (depth) {
                    case CV_8U:
                        bin = image.ptr<uchar>(y)[i];
                        break;
                    case CV_16U:
                        bin = image.ptr<ushort>(y)[i];
                        break;
                    default: {
                        const double v =
                            depth == CV_32F ? image.ptr<float>(y)[i] : image.ptr<double>(y)[i];
                        if (std::isnan(v)) {
                            continue;
                        }
                        bin = static_cast<int>(
                            std::lround(std::clamp(v / white, 0.0, 1.0) * (bins - 1)));
                        break;
                    }
                }
                ++histogram[static_cast<std::size_t>(bin)];
                ++n;
            }
        }
    }
    if (n == 0) {
        return false;
    }
    // The middle two averaged for an even count.
    const double mid = 0.5 * (rank_in(histogram, (n - 1) / 2) + rank_in(histogram, n / 2));
    *median = depth == CV_8U || depth == CV_16U ? mid : mid / (bins - 1) * white;
    return true;
}

// The image as one float channel, the mean of its colour channels, held to 0..white (not a
// number taken as 0), so the patches and the noise never see a value the median left out.
cv::Mat grey_values(const cv::Mat& image, int colour_channels, double white) {
    cv::Mat values;
    image.convertTo(values, CV_32F);
    cv::Mat grey;
    if (values.channels() == 1) {
        grey = values;
    } else {
        cv::Matx<float, 1, 4> weights(0.0f, 0.0f, 0.0f, 0.0f);
        for (int c = 0; c < colour_channels; ++c) {
            weights(0, c) = 1.0f / static_cast<float>(colour_channels);
        }
        cv::transform(values, grey, cv::Mat(weights).colRange(0, values.channels()));
    }
    cv::patchNaNs(grey, 0.0);
    cv::min(grey, white, grey);
    cv::max(grey, 0.0, grey);
    return grey;
}

// One pixel's noise from the differences of horizontal neighbours: a level, a gradient or a
// glow cancels in them, and their median absolute value leaves hot pixels out.
double noise_of(const cv::Mat& grey) {
    if (grey.cols < 2) {
        return 0.0;
    }
    const std::size_t per_row = static_cast<std::size_t>(grey.cols - 1);
    const int step = std::max<int>(
        1, static_cast<int>(per_row * static_cast<std::size_t>(grey.rows) / NOISE_SAMPLES));
    std::vector<float> d;
    d.reserve(per_row * static_cast<std::size_t>(grey.rows / step + 1));
    for (int y = 0; y < grey.rows; y += step) {
        const float* row = grey.ptr<float>(y);
        for (int x = 0; x + 1 < grey.cols; ++x) {
            d.push_back(std::fabs(row[x + 1] - row[x]));
        }
    }
    const auto mid = d.begin() + static_cast<long>(d.size() / 2);
    std::nth_element(d.begin(), mid, d.end());
    // 1.4826 turns a median absolute value into a standard deviation; the difference of two
    // pixels holds the noise of both.
    return 1.4826 * static_cast<double>(*mid) / std::sqrt(2.0);
}

}  // namespace

double master_white(const cv::Mat& image) {
    switch (image.depth()) {
        case CV_8U:
            return 255.0;
        case CV_16U:
            return 65535.0;
        case CV_32F:
        case CV_64F:
            return 1.0;
        default:
            return 0.0;
    }
}

DarkVerdict dark_verdict(const cv::Mat& image, double white) {
    DarkVerdict v;
    v.white = white;
    const int depth = image.depth();
    if (image.empty()) {
        v.why = "it holds no pixel";
        return v;
    }
    if (depth != CV_8U && depth != CV_16U && depth != CV_32F && depth != CV_64F) {
        v.why = "it is not an 8-bit, 16-bit or float image";
        return v;
    }
    if (image.channels() != 1 && image.channels() != 3 && image.channels() != 4) {
        v.why = "it is not a grey or colour image";
        return v;
    }
    if (!(white > 0.0)) {
        v.why = "its full scale is not known";
        return v;
    }
    const int colour_channels = image.channels() == 4 ? 3 : image.channels();
    if (!median_of(image, colour_channels, white, &v.median)) {
        v.why = "none of its values is a number";
        return v;
    }
    v.measured = true;
    v.shown_white = depth == CV_8U ? 255 : 65535;
    v.shown_median = static_cast<int>(std::lround(v.median / white * v.shown_white));

    const cv::Mat grey = grey_values(image, colour_channels, white);
    v.noise = noise_of(grey);
    // Light that is not spread evenly (a planet, a limb of the Moon) shows as patches in the
    // middle far brighter than the frame's quietest ones. Each patch speaks by its median, not a
    // blurred mean: a hot pixel, or a few hundred of them scattered, moves a blurred copy by
    // their value over its area but no median at all. Only the middle half in each direction
    // may rise, since an amplifier's glow grows from the sensor's edge or corner where the
    // amplifier sits and fades before it; and "quietest" is the tenth percentile of the patches,
    // so one cold patch does not count as structure.
    const int side = std::max(MIN_PATCH_SIDE, std::min(grey.cols, grey.rows) / PATCHES_ACROSS);
    const int across = grey.cols / side;
    const int down = grey.rows / side;
    const double patch_noise = 1.2533 * v.noise / side;  // a median of side x side samples
    v.structure_limit =
        std::max(DARK_MAX_STRUCTURE * white, DARK_STRUCTURE_OVER_NOISE * patch_noise);
    if (across >= MIN_PATCHES && down >= MIN_PATCHES) {
        std::vector<float> patches;
        patches.reserve(static_cast<std::size_t>(across * down));
        std::vector<float> samples(static_cast<std::size_t>(side * side));
        float brightest_middle = 0.0f;
        for (int py = 0; py < down; ++py) {
            for (int px = 0; px < across; ++px) {
                std::size_t k = 0;
                for (int y = py * side; y < (py + 1) * side; ++y) {
                    const float* row = grey.ptr<float>(y);
                    for (int x = px * side; x < (px + 1) * side; ++x) {
                        samples[k++] = row[x];
                    }
                }
                const auto mid = samples.begin() + static_cast<long>(samples.size() / 2);
                std::nth_element(samples.begin(), mid, samples.end());
                patches.push_back(*mid);
                const int cx = px * side + side / 2;
                const int cy = py * side + side / 2;
                const bool middle = cx >= grey.cols / 4 && cx < grey.cols - grey.cols / 4 &&
                                    cy >= grey.rows / 4 && cy < grey.rows - grey.rows / 4;
                if (middle) {
                    brightest_middle = std::max(brightest_middle, *mid);
                }
            }
        }
        const auto tenth = patches.begin() + static_cast<long>(patches.size() / 10);
        std::nth_element(patches.begin(), tenth, patches.end());
        v.structure = std::max(0.0, static_cast<double>(brightest_middle - *tenth));
    }
    v.looks_dark = v.median <= DARK_MAX_MEDIAN * white && v.structure <= v.structure_limit;
    return v;
}

}  // namespace nightcomb
