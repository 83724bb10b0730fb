#include "ui/DisplayStretch.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace nightcomb {

namespace {

// The shadows sit this many robust standard deviations below the median, and the median ends up
// at this brightness: the screen transfer deep-sky programs start from.
constexpr double SHADOWS_SIGMAS = -2.8;
constexpr double MAD_TO_SIGMA = 1.4826;
constexpr double TARGET_BACKGROUND = 0.25;

// Histogram resolution per grey level: whole levels for 8-bit, sixteenths for a float stack,
// whose mean of many frames lies between the levels.
int bins_per_level(int depth) {
    return depth == CV_8U ? 1 : 16;
}

// The histograms of every channel of an image (8-bit, or float on the 0..255 scale), read in
// place in one pass: splitting a full-HD stack into planes costs more than the stretch itself.
// A float image of more than a megapixel is sampled at every other row and column: a quarter
// of a stack's pixels gives its median and spread as well, in a quarter of the time the GUI
// thread spends on it.
std::vector<std::vector<double>> channel_histograms(const cv::Mat& image, int per_level) {
    const int size = 256 * per_level;
    const int channels = image.channels();
    std::vector<std::vector<double>> counts(static_cast<size_t>(channels),
                                            std::vector<double>(static_cast<size_t>(size), 0.0));
    if (image.depth() == CV_8U) {
        const float range[] = {0.0F, 256.0F};
        const float* ranges[] = {range};
        for (int c = 0; c < channels; ++c) {
            cv::Mat hist;
            cv::calcHist(&image, 1, &c, cv::Mat(), hist, 1, &size, ranges);
            for (int i = 0; i < size; ++i) {
                counts[static_cast<size_t>(c)][static_cast<size_t>(i)] = hist.at<float>(i);
            }
        }
        return counts;
    }
    const int stride = image.total() > (1U << 20) ? 2 : 1;
    std::vector<std::vector<int>> tally(static_cast<size_t>(channels),
                                        std::vector<int>(static_cast<size_t>(size), 0));
    for (int y = 0; y < image.rows; y += stride) {
        const float* in = image.ptr<float>(y);
        for (int x = 0; x < image.cols * channels; x += stride * channels) {
            for (int c = 0; c < channels; ++c) {
                ++tally[static_cast<size_t>(c)][static_cast<size_t>(
                    std::clamp(static_cast<int>(in[x + c] * per_level), 0, size - 1))];
            }
        }
    }
    for (int c = 0; c < channels; ++c) {
        std::copy(tally[static_cast<size_t>(c)].begin(), tally[static_cast<size_t>(c)].end(),
                  counts[static_cast<size_t>(c)].begin());
    }
    return counts;
}

// The bin holding the lower median of a histogram.
int median_bin(const std::vector<double>& counts) {
    double total = 0.0;
    for (double c : counts) {
        total += c;
    }
    double below = 0.0;
    for (size_t i = 0; i < counts.size(); ++i) {
        below += counts[i];
        if (below >= total / 2.0) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

// The curve for one channel on the 0..1 scale, from its values' histogram.
StretchCurve curve_from_histogram(const std::vector<double>& counts, int per_level) {
    const int size = static_cast<int>(counts.size());
    const int median = median_bin(counts);
    // Distances from the median, folded: bin k counts the values k bins away on either side.
    std::vector<double> deviations(static_cast<size_t>(size), 0.0);
    for (int i = 0; i < size; ++i) {
        deviations[static_cast<size_t>(std::abs(i - median))] += counts[static_cast<size_t>(i)];
    }
    const double scale = 255.0 * per_level;
    // A bin stands for the middle of its values, except whole 8-bit levels, which are exact.
    const double centre = per_level == 1 ? 0.0 : 0.5;
    const double median_x = (median + centre) / scale;
    double mad = median_bin(deviations) / scale;
    if (mad <= 0.0) {
        mad = 0.5 / 255.0;  // no spread at all: as if half a grey level
    }
    StretchCurve curve;
    curve.shadows = std::clamp(median_x + SHADOWS_SIGMAS * MAD_TO_SIGMA * mad, 0.0, 1.0);
    if (curve.shadows >= median_x) {
        // Clipping at the median would leave nothing to bend: keep the spread's worth below it.
        curve.shadows = std::max(0.0, median_x - mad);
    }
    const double x = curve.shadows < 1.0 ? (median_x - curve.shadows) / (1.0 - curve.shadows) : 0.0;
    // The balance that takes the clipped median to the target: midtones_transfer(m, x) = t.
    const double t = TARGET_BACKGROUND;
    const double denominator = x - 2.0 * t * x + t;
    curve.midtones = x > 0.0 && denominator > 0.0 ? x * (1.0 - t) / denominator : 0.5;
    return curve;
}

double apply_curve(const StretchCurve& curve, double x) {
    if (x <= curve.shadows) {
        return 0.0;
    }
    const double clipped = std::min(1.0, (x - curve.shadows) / (1.0 - curve.shadows));
    return midtones_transfer(curve.midtones, clipped);
}

}  // namespace

double midtones_transfer(double m, double x) {
    if (x <= 0.0) {
        return 0.0;
    }
    if (x >= 1.0) {
        return 1.0;
    }
    if (x == m) {
        return 0.5;
    }
    return (m - 1.0) * x / ((2.0 * m - 1.0) * x - m);
}

StretchCurve auto_stretch_curve(const cv::Mat& channel) {
    cv::Mat values = channel;
    if (channel.depth() != CV_8U && channel.depth() != CV_32F) {
        channel.convertTo(values, CV_32F);
    }
    const int per_level = bins_per_level(values.depth());
    return curve_from_histogram(channel_histograms(values, per_level)[0], per_level);
}

cv::Mat stretch_for_display(const cv::Mat& image, DisplayStretch stretch) {
    if (image.empty()) {
        return {};
    }
    if (stretch == DisplayStretch::Linear) {
        if (image.depth() == CV_8U) {
            return image;
        }
        cv::Mat shown;
        image.convertTo(shown, CV_8U);
        return shown;
    }
    cv::Mat values = image;
    if (image.depth() != CV_8U && image.depth() != CV_32F) {
        image.convertTo(values, CV_32F);
    }
    const int channels = values.channels();
    const int per_level = bins_per_level(values.depth());
    const int size = 256 * per_level;
    // One table per channel, indexed by the value (8-bit) or by its sixteenth of a level (float),
    // all channels interleaved as the pixels are.
    std::vector<uchar> tables(static_cast<size_t>(size * channels));
    const double centre = per_level == 1 ? 0.0 : 0.5;
    const std::vector<std::vector<double>> histograms = channel_histograms(values, per_level);
    for (int c = 0; c < channels; ++c) {
        const StretchCurve curve =
            curve_from_histogram(histograms[static_cast<size_t>(c)], per_level);
        for (int i = 0; i < size; ++i) {
            tables[static_cast<size_t>(i * channels + c)] = cv::saturate_cast<uchar>(
                255.0 * apply_curve(curve, (i + centre) / (255.0 * per_level)));
        }
    }
    cv::Mat shown(values.size(), CV_8UC(channels));
    if (values.depth() == CV_8U) {
        cv::LUT(values, cv::Mat(1, 256, CV_8UC(channels), tables.data()), shown);
        return shown;
    }
    for (int y = 0; y < values.rows; ++y) {
        const float* in = values.ptr<float>(y);
        uchar* out = shown.ptr<uchar>(y);
        for (int x = 0; x < values.cols * channels; x += channels) {
            for (int c = 0; c < channels; ++c) {
                const int i = std::clamp(static_cast<int>(in[x + c] * per_level), 0, size - 1);
                out[x + c] = tables[static_cast<size_t>(i * channels + c)];
            }
        }
    }
    return shown;
}

}  // namespace nightcomb
