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

std::vector<double> channel_histogram(const cv::Mat& channel, int per_level) {
    const int size = 256 * per_level;
    const float range[] = {0.0F, 256.0F};
    const float* ranges[] = {range};
    cv::Mat hist;
    cv::calcHist(&channel, 1, nullptr, cv::Mat(), hist, 1, &size, ranges);
    std::vector<double> counts(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        counts[static_cast<size_t>(i)] = hist.at<float>(i);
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
    const int per_level = bins_per_level(channel.depth());
    cv::Mat values = channel;
    if (channel.depth() != CV_8U && channel.depth() != CV_32F) {
        channel.convertTo(values, CV_32F);
    }
    return curve_from_histogram(channel_histogram(values, per_level), per_level);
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
    std::vector<cv::Mat> channels;
    cv::split(image, channels);
    for (cv::Mat& channel : channels) {
        if (channel.depth() != CV_8U && channel.depth() != CV_32F) {
            channel.convertTo(channel, CV_32F);
        }
        const int per_level = bins_per_level(channel.depth());
        const StretchCurve curve = auto_stretch_curve(channel);
        // One table per channel: a float value is looked up at its sixteenth of a level.
        const int size = 256 * per_level;
        std::vector<uchar> table(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i) {
            const double centre = per_level == 1 ? 0.0 : 0.5;
            table[static_cast<size_t>(i)] = cv::saturate_cast<uchar>(
                255.0 * apply_curve(curve, (i + centre) / (255.0 * per_level)));
        }
        cv::Mat out(channel.size(), CV_8U);
        if (channel.depth() == CV_8U) {
            cv::LUT(channel, cv::Mat(1, 256, CV_8U, table.data()), out);
        } else {
            for (int y = 0; y < channel.rows; ++y) {
                const float* in = channel.ptr<float>(y);
                uchar* o = out.ptr<uchar>(y);
                for (int x = 0; x < channel.cols; ++x) {
                    const int i = std::clamp(static_cast<int>(in[x] * per_level), 0, size - 1);
                    o[x] = table[static_cast<size_t>(i)];
                }
            }
        }
        channel = out;
    }
    cv::Mat shown;
    cv::merge(channels, shown);
    return shown;
}

}  // namespace nightcomb
