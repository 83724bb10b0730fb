#include "stacking/quality/FrameQuality.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

// The object is where a coarse copy of the frame is brighter than this fraction of the way
// from its darkest to its brightest level: the disc of a planet, all of a surface.
constexpr double OBJECT_LEVEL = 0.2;
// Size of a coarse pixel, in pixels of the half-size image.
constexpr int COARSE = 8;

}  // namespace

double frame_sharpness(const cv::Mat& grey) {
    CV_Assert(grey.type() == CV_8UC1);
    if (grey.cols < 4 || grey.rows < 4) {
        return 0.0;
    }
    // Halving the frame with the pyramid's 5x5 Gaussian smooths away most of the pixel noise
    // (which would swamp the Laplacian of a soft frame) and leaves a quarter of the pixels to
    // measure; the detail that seeing blurs is still there at half size.
    cv::Mat half;
    cv::pyrDown(grey, half);

    // The object's region from a coarse copy, cheap and untroubled by noise; grown by a coarse
    // pixel so the limb of a disc, where a planet shows its sharpness most, is inside.
    cv::Mat coarse;
    cv::resize(half, coarse,
               cv::Size(std::max(1, half.cols / COARSE), std::max(1, half.rows / COARSE)), 0, 0,
               cv::INTER_AREA);
    double lo = 0.0;
    double hi = 0.0;
    cv::minMaxLoc(coarse, &lo, &hi);
    if (hi <= 0.0) {
        return 0.0;
    }
    cv::Mat region = coarse > lo + OBJECT_LEVEL * (hi - lo);
    cv::dilate(region, region, cv::Mat());
    cv::resize(region, region, half.size(), 0, 0, cv::INTER_NEAREST);

    // Only the box around the object is measured: a planet covers a small part of the frame.
    const cv::Rect box = cv::boundingRect(region);
    if (box.empty()) {
        return 0.0;
    }
    const cv::Mat inside = region(box);
    const double brightness = cv::mean(half(box), inside)[0];
    if (brightness <= 0.0) {
        return 0.0;
    }
    // The Laplacian of 8-bit values is exact in 16 bits; its square needs floats.
    cv::Mat lap;
    cv::Laplacian(half(box), lap, CV_16S);
    cv::Mat lap_f;
    lap.convertTo(lap_f, CV_32F);
    return cv::mean(lap_f.mul(lap_f), inside)[0] / (brightness * brightness);
}

int kept_count(int frames, int percent) {
    const long long k = static_cast<long long>(frames) * percent / 100;
    return static_cast<int>(std::max<long long>(1, std::min<long long>(k, frames)));
}

std::vector<int> best_frames(const std::vector<double>& scores, int percent) {
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(scores.size()); ++i) {
        if (!std::isnan(scores[static_cast<size_t>(i)])) {
            order.push_back(i);
        }
    }
    // Stable on the recorded order, so equal scores keep the earlier frame first.
    std::stable_sort(order.begin(), order.end(), [&scores](int a, int b) {
        return scores[static_cast<size_t>(a)] > scores[static_cast<size_t>(b)];
    });
    if (order.empty()) {
        return order;
    }
    order.resize(static_cast<size_t>(std::min<int>(
        kept_count(static_cast<int>(scores.size()), percent), static_cast<int>(order.size()))));
    return order;
}

}  // namespace nightcomb
