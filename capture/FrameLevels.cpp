#include "capture/FrameLevels.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace nightcomb {

namespace {

// Per colour, what one pass over the samples gathers.
struct Tally {
    long long samples = 0;
    long long clipped = 0;
    int brightest = 0;
};

// One pass over every sample. A row's samples repeat a pattern of P colours (BGR: blue, green,
// red; a Bayer row: two sites; mono: one), so each place in the pattern is tallied in its own
// locals, which the compiler keeps in registers: a 12-megapixel frame takes milliseconds.
template <typename T, int P, typename RowColours>
void tally(const cv::Mat& image, int top, RowColours row_colours, std::array<Tally, 3>* tallies) {
    const int n = image.cols * image.channels();
    for (int y = 0; y < image.rows; ++y) {
        const std::array<int, P> colours = row_colours(y);
        const T* row = image.ptr<T>(y);
        // In the samples' own type and in whole counts of one row, so the loop vectorises.
        std::array<T, P> brightest{};
        std::array<int, P> clipped{};
        const T limit = static_cast<T>(std::min<int>(top, std::numeric_limits<T>::max()));
        int k = 0;
        for (; k + P <= n; k += P) {
            for (int j = 0; j < P; ++j) {
                const T v = row[k + j];
                brightest[j] = std::max(brightest[j], v);
                clipped[j] += v >= limit ? 1 : 0;
            }
        }
        // An odd-width mosaic ends on the pattern's first place.
        for (int j = 0; k + j < n; ++j) {
            const T v = row[k + j];
            brightest[j] = std::max(brightest[j], v);
            clipped[j] += v >= limit ? 1 : 0;
        }
        for (int j = 0; j < P; ++j) {
            Tally& t = (*tallies)[static_cast<std::size_t>(colours[j])];
            t.samples += n / P + (j < n % P ? 1 : 0);
            t.clipped += clipped[j];
            t.brightest = std::max(t.brightest, static_cast<int>(brightest[j]));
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
        tally<T, 3>(
            image, top,
            [](int) {
                return std::array<int, 3>{2, 1, 0};
            },
            tallies);
    } else if (format.bayer()) {
        const std::array<int, 4> block = block_of(format.layout);
        tally<T, 2>(
            image, top,
            [&block](int y) {
                return std::array<int, 2>{site_colour(block, y, 0), site_colour(block, y, 1)};
            },
            tallies);
    } else {
        tally<T, 1>(
            image, top, [](int) { return std::array<int, 1>{0}; }, tallies);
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
