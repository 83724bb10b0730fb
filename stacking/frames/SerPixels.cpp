#include "stacking/frames/SerPixels.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

// How much rougher the other order must be before the data decides: a byte-swapped image has
// its noise in the high byte, hundreds of times rougher than the true one, while two readings
// of a smooth scene within a factor of a few say nothing.
constexpr std::uint64_t CLEARLY_ROUGHER = 4;

// The mirrored border demosaic_bgr adds on every side of an odd or tiny mosaic; even, so the
// pattern keeps its phase.
constexpr int DEMOSAIC_MARGIN = 2;
// The smallest side of an even mosaic handed to the demosaic as it is.
constexpr int DEMOSAIC_DIRECT_MIN = 8;

bool machine_is_little_endian() {
    const std::uint16_t one = 1;
    return *reinterpret_cast<const unsigned char*>(&one) == 1;
}

std::string order_name(SampleOrder order) {
    return order == SampleOrder::Little ? "little-endian" : "big-endian";
}

}  // namespace

SampleOrderVote vote_sample_order(const unsigned char* bytes, std::size_t rows,
                                  std::size_t row_samples, std::size_t step, int depth) {
    const std::uint32_t max = depth >= 16 ? 0xffffu : (1u << depth) - 1u;
    std::uint64_t over_little = 0;
    std::uint64_t over_big = 0;
    std::uint64_t rough_little = 0;
    std::uint64_t rough_big = 0;
    for (std::size_t y = 0; y < rows; ++y) {
        const unsigned char* row = bytes + y * row_samples * 2;
        for (std::size_t k = 0; k < row_samples; ++k) {
            const std::uint32_t little = row[2 * k] | (row[2 * k + 1] << 8);
            const std::uint32_t big = (row[2 * k] << 8) | row[2 * k + 1];
            over_little += little > max ? 1 : 0;
            over_big += big > max ? 1 : 0;
            if (k >= step) {
                const unsigned char* before = row + 2 * (k - step);
                const std::uint32_t little_before = before[0] | (before[1] << 8);
                const std::uint32_t big_before = (before[0] << 8) | before[1];
                rough_little +=
                    little > little_before ? little - little_before : little_before - little;
                rough_big += big > big_before ? big - big_before : big_before - big;
            }
        }
    }
    SampleOrderVote vote;
    const std::string bits = std::to_string(depth) + " bits";
    if (depth < 16 && (over_little == 0) != (over_big == 0)) {
        vote.decided = true;
        vote.order = over_little == 0 ? SampleOrder::Little : SampleOrder::Big;
        vote.reason =
            "the first frame's samples fit " + bits + " only when read " + order_name(vote.order);
        return vote;
    }
    if (rough_little * CLEARLY_ROUGHER < rough_big || rough_big * CLEARLY_ROUGHER < rough_little) {
        vote.decided = true;
        vote.order = rough_little < rough_big ? SampleOrder::Little : SampleOrder::Big;
        vote.reason = "the first frame is smooth from pixel to pixel only when read " +
                      order_name(vote.order);
    }
    return vote;
}

std::vector<std::uint16_t> sample_table(int depth, SampleOrder order) {
    const bool swap = (order == SampleOrder::Little) != machine_is_little_endian();
    if (depth >= 16 && !swap) {
        return {};
    }
    const std::uint64_t max = depth >= 16 ? 0xffffu : (1u << depth) - 1u;
    std::vector<std::uint16_t> table(65536);
    for (std::uint32_t word = 0; word < 65536; ++word) {
        std::uint64_t sample = swap ? ((word & 0xffu) << 8) | (word >> 8) : word;
        // A sample above the declared depth is noise or a writer's slip, not a reason to wrap
        // around to black.
        sample = std::min(sample, max);
        // Rounded to nearest: (sample * 65535 / max) + 1/2, in integers.
        table[word] = static_cast<std::uint16_t>((2 * sample * 65535 + max) / (2 * max));
    }
    return table;
}

void apply_sample_table(const std::vector<std::uint16_t>& table, cv::Mat* samples) {
    if (table.empty()) {
        return;
    }
    CV_Assert(samples->depth() == CV_16U);
    const int row_samples = samples->cols * samples->channels();
    for (int y = 0; y < samples->rows; ++y) {
        auto* row = samples->ptr<std::uint16_t>(y);
        for (int k = 0; k < row_samples; ++k) {
            row[k] = table[row[k]];
        }
    }
}

int bayer_code_ea(const std::string& pattern) {
    // OpenCV names a mosaic by the second and third samples of its second row, not by its top
    // left cell: RGGB is its BG, and so on.
    if (pattern == "RGGB") {
        return cv::COLOR_BayerBG2BGR_EA;
    }
    if (pattern == "GRBG") {
        return cv::COLOR_BayerGB2BGR_EA;
    }
    if (pattern == "GBRG") {
        return cv::COLOR_BayerGR2BGR_EA;
    }
    if (pattern == "BGGR") {
        return cv::COLOR_BayerRG2BGR_EA;
    }
    return -1;
}

cv::Mat demosaic_bgr(const cv::Mat& mosaic, int bayer_code) {
    cv::Mat bgr;
    const bool even = mosaic.rows % 2 == 0 && mosaic.cols % 2 == 0;
    if (even && mosaic.rows >= DEMOSAIC_DIRECT_MIN && mosaic.cols >= DEMOSAIC_DIRECT_MIN) {
        // The usual frame: no copy on the way, which a 16-bit frame read a thousand times feels.
        cv::demosaicing(mosaic, bgr, bayer_code);
        return bgr;
    }
    // Mirrored about the edge pixels (reflect-101), a sample lands an even distance from where it
    // came from, so the border continues the pattern; an odd side gets one more column or row
    // of the same kind, which makes both sides even as the demosaic wants them.
    const int m = DEMOSAIC_MARGIN;
    cv::Mat padded;
    cv::copyMakeBorder(mosaic, padded, m, m + (mosaic.rows % 2), m, m + (mosaic.cols % 2),
                       cv::BORDER_REFLECT_101);
    cv::demosaicing(padded, bgr, bayer_code);
    return bgr(cv::Rect(m, m, mosaic.cols, mosaic.rows)).clone();
}

}  // namespace nightcomb
