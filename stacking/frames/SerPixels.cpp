#include "stacking/frames/SerPixels.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

// How much rougher the other order must be before the data decides: a byte-swapped image has
// its noise in the high byte, hundreds of times rougher than the true one, while two readings
// of a smooth scene within a factor of a few say nothing.
constexpr std::uint64_t CLEARLY_ROUGHER = 4;

bool machine_is_little_endian() {
    const std::uint16_t one = 1;
    return *reinterpret_cast<const unsigned char*>(&one) == 1;
}

std::string order_name(SampleOrder order) {
    return order == SampleOrder::Little ? "little-endian" : "big-endian";
}

std::uint32_t depth_max(int bits) {
    return bits >= 16 ? 0xffffu : (1u << bits) - 1u;
}

// How the samples read in one byte order hold their data.
struct Reading {
    int shift = 0;
    int bits = 16;
    bool clamped = false;  // some samples lie above what the reading holds
};

// The reading of samples whose or-ed bits are `bits` and which all fit the declared depth or
// not. Low bits that are 0 in every sample are the unused end of left-aligned data: when as
// many as left-aligning the declared depth leaves (4 for 12 bits, any at 16), or when the
// samples do not fit the declared depth as they are. Right-aligned data of a real camera always
// sets its lowest bit somewhere in a frame.
Reading reading_of(std::uint32_t bits, bool fits, int declared) {
    int zeros = 0;
    while (bits != 0 && zeros < 15 && (bits & (1u << zeros)) == 0) {
        ++zeros;
    }
    Reading reading;
    if (zeros > 0 && (zeros >= 16 - declared || !fits)) {
        reading.shift = zeros;
        reading.bits = 16 - zeros;
        return reading;
    }
    reading.bits = declared;
    reading.clamped = !fits;
    return reading;
}

// What a step of one stored unit becomes in the 16-bit scale of the reading.
double scale_of(const Reading& reading) {
    return 65535.0 / (static_cast<double>(depth_max(reading.bits)) *
                      static_cast<double>(1u << reading.shift));
}

}  // namespace

void survey_samples(const unsigned char* bytes, std::size_t rows, std::size_t row_samples,
                    std::size_t step, int depth, SampleSurvey* survey) {
    const std::uint32_t max = depth_max(depth);
    for (std::size_t y = 0; y < rows; ++y) {
        const unsigned char* row = bytes + y * row_samples * 2;
        for (std::size_t k = 0; k < row_samples; ++k) {
            const std::uint32_t little = row[2 * k] | (row[2 * k + 1] << 8);
            const std::uint32_t big = (row[2 * k] << 8) | row[2 * k + 1];
            survey->bits_little |= little;
            survey->over_little += little > max ? 1 : 0;
            survey->over_big += big > max ? 1 : 0;
            if (k >= step) {
                const unsigned char* before = row + 2 * (k - step);
                const std::uint32_t little_before = before[0] | (before[1] << 8);
                const std::uint32_t big_before = (before[0] << 8) | before[1];
                survey->rough_little +=
                    little > little_before ? little - little_before : little_before - little;
                survey->rough_big += big > big_before ? big - big_before : big_before - big;
            }
        }
    }
    ++survey->frames;
}

SampleLayout judge_sample_layout(const SampleSurvey& survey, int depth) {
    const int declared = std::min(depth, 16);
    const std::uint32_t little_bits = survey.bits_little & 0xffffu;
    const std::uint32_t big_bits = ((little_bits & 0xffu) << 8) | (little_bits >> 8);
    const Reading little = reading_of(little_bits, survey.over_little == 0, declared);
    const Reading big = reading_of(big_bits, survey.over_big == 0, declared);
    const std::string frames = survey.frames == 1
                                   ? "the first frame"
                                   : "the first " + std::to_string(survey.frames) + " frames";
    SampleOrder order = SampleOrder::Little;
    std::string reason;
    if (little_bits == 0) {
        // Black frames say nothing about either.
    } else if ((little_bits & 0xffu) == 0 || (little_bits >> 8) == 0) {
        // One byte is 0 in every sample: read one way the data sits in the high byte, the other
        // way in the low one, the same picture at two brightnesses. Declared 16 bits, data only
        // in the low byte would be a picture below 1/256 of full scale, which no camera sends:
        // it is 8-bit data left-aligned (values times 256). Declared fewer, the header's depth
        // is believed: a dim frame of right-aligned data.
        const SampleOrder high_byte_zero =
            (little_bits >> 8) == 0 ? SampleOrder::Little : SampleOrder::Big;
        const SampleOrder low_byte_zero =
            high_byte_zero == SampleOrder::Little ? SampleOrder::Big : SampleOrder::Little;
        order = declared >= 16 ? low_byte_zero : high_byte_zero;
        reason = declared >= 16 ? "in " + frames + " one byte of every sample is 0, and only " +
                                      order_name(order) + " is it the low byte of 8-bit data"
                                : "in " + frames + " one byte of every sample is 0, and only " +
                                      order_name(order) + " do the samples fit " +
                                      std::to_string(declared) + " bits as declared";
    } else if (little.clamped != big.clamped) {
        order = little.clamped ? SampleOrder::Big : SampleOrder::Little;
        reason = frames + (survey.frames == 1 ? "'s" : "'") + " samples fit " +
                 std::to_string(declared) + " bits only when read " + order_name(order);
    } else {
        // Compared once both readings are scaled to 16 bits, so data left-aligned in one order is
        // not taken for rough beside the same data read dim in the other.
        const double rough_little = static_cast<double>(survey.rough_little) * scale_of(little);
        const double rough_big = static_cast<double>(survey.rough_big) * scale_of(big);
        if (rough_little * CLEARLY_ROUGHER < rough_big ||
            rough_big * CLEARLY_ROUGHER < rough_little) {
            order = rough_little < rough_big ? SampleOrder::Little : SampleOrder::Big;
            reason = frames + (survey.frames == 1 ? " is" : " are") +
                     " smooth from pixel to pixel only when read " + order_name(order);
        }
    }
    const Reading& chosen = order == SampleOrder::Little ? little : big;
    SampleLayout layout;
    layout.order = order;
    layout.shift = chosen.shift;
    layout.bits = chosen.bits;
    layout.big_endian_shown = order == SampleOrder::Big;
    if (layout.big_endian_shown) {
        layout.reason = reason;
    }
    if (chosen.shift > 0 && chosen.bits < 16) {
        layout.alignment_note = "samples read as " + std::to_string(chosen.bits) +
                                "-bit data in the top bits of 16 (the lowest " +
                                std::to_string(chosen.shift) + " bits of every sample in " +
                                frames + " are 0; the header says " + std::to_string(depth) +
                                " bits)";
    }
    return layout;
}

std::vector<std::uint16_t> sample_table(const SampleLayout& layout) {
    const bool swap = (layout.order == SampleOrder::Little) != machine_is_little_endian();
    if (layout.bits >= 16 && layout.shift == 0 && !swap) {
        return {};
    }
    const std::uint64_t max = depth_max(layout.bits);
    std::vector<std::uint16_t> table(65536);
    for (std::uint32_t word = 0; word < 65536; ++word) {
        std::uint64_t sample = swap ? ((word & 0xffu) << 8) | (word >> 8) : word;
        sample >>= layout.shift;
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

}  // namespace nightcomb
