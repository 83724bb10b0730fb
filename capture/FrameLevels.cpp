#include "capture/FrameLevels.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace nightcomb {

namespace {

// Per colour, what one pass over the samples gathers.
struct Tally {
    long long samples = 0;
    long long clipped = 0;
    int brightest = 0;
};

// One pass over every sample: each sample's colour is colour_of(row, sample index in the row).
template <typename T, typename ColourOf>
void tally(const cv::Mat& image, int top, ColourOf colour_of, std::array<Tally, 3>* tallies) {
    const int row_samples = image.cols * image.channels();
    for (int y = 0; y < image.rows; ++y) {
        const T* row = image.ptr<T>(y);
        for (int k = 0; k < row_samples; ++k) {
            Tally& t = (*tallies)[static_cast<std::size_t>(colour_of(y, k))];
            const int v = row[k];
            ++t.samples;
            t.clipped += v >= top ? 1 : 0;
            t.brightest = std::max(t.brightest, v);
        }
    }
}

// The colour (0 red, 1 green, 2 blue) of the site at (x, y) of a mosaic whose top-left 2x2
// block is `block` read row by row.
int site_colour(const std::array<int, 4>& block, int y, int x) {
    return block[static_cast<std::size_t>((y % 2) * 2 + (x % 2))];
}

std::array<int, 4> block_of(SensorLayout layout) {
    switch (layout) {
        case SensorLayout::BayerRGGB:
            return {0, 1, 1, 2};
        case SensorLayout::BayerGRBG:
            return {1, 0, 2, 1};
        case SensorLayout::BayerGBRG:
            return {1, 2, 0, 1};
        case SensorLayout::BayerBGGR:
            return {2, 1, 1, 0};
        case SensorLayout::Bgr:
        case SensorLayout::Mono:
            break;
    }
    return {0, 0, 0, 0};
}

template <typename T>
void tally_frame(const cv::Mat& image, const SensorFormat& format, int top,
                 std::array<Tally, 3>* tallies) {
    if (!format.raw()) {
        // Blue, green, red samples in turn: red is colour 0.
        tally<T>(
            image, top, [](int, int k) { return 2 - k % 3; }, tallies);
    } else if (format.bayer()) {
        const std::array<int, 4> block = block_of(format.layout);
        tally<T>(
            image, top, [&block](int y, int x) { return site_colour(block, y, x); }, tallies);
    } else {
        tally<T>(
            image, top, [](int, int) { return 0; }, tallies);
    }
}

}  // namespace

int top_sample_value(int depth, int significant_bits) {
    if (depth != CV_16U) {
        return 255;
    }
    return static_cast<int>((1u << std::clamp(significant_bits, 1, 16)) - 1u);
}

FrameLevels frame_levels(const cv::Mat& image, const SensorFormat& format) {
    if (image.empty() || (image.depth() != CV_8U && image.depth() != CV_16U)) {
        return {};
    }
    const int channels = format.raw() ? 1 : 3;
    if (image.channels() != channels) {
        return {};
    }
    const int top = top_sample_value(image.depth(), format.significant_bits);
    std::array<Tally, 3> tallies{};
    if (image.depth() == CV_16U) {
        tally_frame<std::uint16_t>(image, format, top, &tallies);
    } else {
        tally_frame<std::uint8_t>(image, format, top, &tallies);
    }
    FrameLevels levels;
    const char names[3] = {'R', 'G', 'B'};
    const int colours = format.raw() && !format.bayer() ? 1 : 3;
    for (int c = 0; c < colours; ++c) {
        const Tally& t = tallies[static_cast<std::size_t>(c)];
        ChannelLevel level;
        level.colour = colours == 1 ? 0 : names[c];
        if (t.samples > 0) {
            level.clipped = static_cast<double>(t.clipped) / static_cast<double>(t.samples);
            level.brightest = std::min(1.0, static_cast<double>(t.brightest) / top);
        }
        levels.channels.push_back(level);
    }
    return levels;
}

}  // namespace nightcomb
