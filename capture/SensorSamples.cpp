#include "capture/SensorSamples.h"

#include <array>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

int bayer_channel_at(SensorLayout layout, int row, int column) {
    // The top-left 2x2 block, row by row, as the layout's name reads.
    constexpr int R = 2;
    constexpr int G = 1;
    constexpr int B = 0;
    std::array<int, 4> block{};
    switch (layout) {
        case SensorLayout::BayerRGGB:
            block = {R, G, G, B};
            break;
        case SensorLayout::BayerGRBG:
            block = {G, R, B, G};
            break;
        case SensorLayout::BayerGBRG:
            block = {G, B, R, G};
            break;
        case SensorLayout::BayerBGGR:
            block = {B, G, G, R};
            break;
        default:
            return G;
    }
    return block[static_cast<std::size_t>((row % 2) * 2 + column % 2)];
}

cv::Mat sensor_samples(const cv::Mat& bgr, const SensorFormat& format) {
    if (!format.raw()) {
        return bgr;
    }
    cv::Mat samples;
    if (format.layout == SensorLayout::Mono) {
        cv::cvtColor(bgr, samples, cv::COLOR_BGR2GRAY);
    } else {
        samples.create(bgr.size(), CV_8UC1);
        // The channel of each column is fixed within a row pair, so a row costs one lookup
        // per pixel and no branch.
        for (int y = 0; y < bgr.rows; ++y) {
            const auto* in = bgr.ptr<cv::Vec3b>(y);
            auto* out = samples.ptr<unsigned char>(y);
            const int even = bayer_channel_at(format.layout, y, 0);
            const int odd = bayer_channel_at(format.layout, y, 1);
            for (int x = 0; x < bgr.cols; ++x) {
                out[x] = in[x][(x & 1) != 0 ? odd : even];
            }
        }
    }
    if (format.significant_bits <= 8) {
        return samples;
    }
    cv::Mat wide;
    const double top = double((1u << std::min(format.significant_bits, 16)) - 1u);
    samples.convertTo(wide, CV_16UC1, top / 255.0);
    return wide;
}

}  // namespace nightcomb
