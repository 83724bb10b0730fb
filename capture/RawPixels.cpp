#include "capture/RawPixels.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace nightcomb {

namespace {

// The mirrored border demosaic_bgr adds on every side of an odd or tiny mosaic; even, so the
// pattern keeps its phase.
constexpr int DEMOSAIC_MARGIN = 2;
// The smallest side of an even mosaic handed to the demosaic as it is.
constexpr int DEMOSAIC_DIRECT_MIN = 8;

int clamped_bits(int bits) {
    return std::clamp(bits, 1, 16);
}

// A lookup from every 16-bit word to its full-scale value, for one depth.
const std::vector<std::uint16_t>& scale_table(int bits) {
    static const std::vector<std::vector<std::uint16_t>> tables = [] {
        std::vector<std::vector<std::uint16_t>> all(17);
        for (int b = 1; b <= 16; ++b) {
            const std::uint64_t max = b >= 16 ? 0xffffu : (1u << b) - 1u;
            std::vector<std::uint16_t>& table = all[static_cast<std::size_t>(b)];
            table.resize(65536);
            for (std::uint32_t word = 0; word < 65536; ++word) {
                const std::uint64_t sample = std::min<std::uint64_t>(word, max);
                // Rounded to nearest in integers, as the SER reader's sample table does.
                table[word] = static_cast<std::uint16_t>((2 * sample * 65535 + max) / (2 * max));
            }
        }
        return all;
    }();
    return tables[static_cast<std::size_t>(clamped_bits(bits))];
}

}  // namespace

int bayer_code_of(SensorLayout layout) {
    // OpenCV names a mosaic by the second and third samples of its second row, not by its top
    // left cell: RGGB is its BG, and so on.
    switch (layout) {
        case SensorLayout::BayerRGGB:
            return cv::COLOR_BayerBG2BGR_EA;
        case SensorLayout::BayerGRBG:
            return cv::COLOR_BayerGB2BGR_EA;
        case SensorLayout::BayerGBRG:
            return cv::COLOR_BayerGR2BGR_EA;
        case SensorLayout::BayerBGGR:
            return cv::COLOR_BayerRG2BGR_EA;
        case SensorLayout::Bgr:
        case SensorLayout::Mono:
            break;
    }
    return -1;
}

std::string bayer_pattern_of(SensorLayout layout) {
    switch (layout) {
        case SensorLayout::BayerRGGB:
            return "RGGB";
        case SensorLayout::BayerGRBG:
            return "GRBG";
        case SensorLayout::BayerGBRG:
            return "GBRG";
        case SensorLayout::BayerBGGR:
            return "BGGR";
        case SensorLayout::Bgr:
        case SensorLayout::Mono:
            break;
    }
    return {};
}

SensorLayout bayer_layout_of(const std::string& pattern) {
    for (SensorLayout layout : {SensorLayout::BayerRGGB, SensorLayout::BayerGRBG,
                                SensorLayout::BayerGBRG, SensorLayout::BayerBGGR}) {
        if (bayer_pattern_of(layout) == pattern) {
            return layout;
        }
    }
    return SensorLayout::Bgr;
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

cv::Mat samples_at_16_bits(const cv::Mat& samples, int significant_bits) {
    cv::Mat wide;
    if (samples.depth() == CV_8U) {
        samples.convertTo(wide, CV_MAKETYPE(CV_16U, samples.channels()));
    } else {
        wide = samples.clone();
    }
    CV_Assert(wide.depth() == CV_16U);
    const std::vector<std::uint16_t>& table = scale_table(significant_bits);
    const int row_samples = wide.cols * wide.channels();
    for (int y = 0; y < wide.rows; ++y) {
        auto* row = wide.ptr<std::uint16_t>(y);
        for (int k = 0; k < row_samples; ++k) {
            row[k] = table[row[k]];
        }
    }
    return wide;
}

cv::Mat tiff_frame_of(const CameraFrame& frame) {
    if (!frame.format.raw()) {
        return frame.image;
    }
    const cv::Mat wide = samples_at_16_bits(frame.image, frame.format.significant_bits);
    if (!frame.format.bayer()) {
        return wide;
    }
    return demosaic_bgr(wide, bayer_code_of(frame.format.layout));
}

cv::Mat colour_frame_of(const CameraFrame& frame) {
    if (!frame.format.raw()) {
        return frame.image;
    }
    const cv::Mat samples = frame.image.depth() == CV_16U
                                ? samples_at_16_bits(frame.image, frame.format.significant_bits)
                                : frame.image;
    if (frame.format.bayer()) {
        return demosaic_bgr(samples, bayer_code_of(frame.format.layout));
    }
    cv::Mat bgr;
    cv::cvtColor(samples, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

cv::Mat display_frame_of(const CameraFrame& frame) {
    if (!frame.format.raw()) {
        return frame.image;
    }
    cv::Mat eight;
    if (frame.image.depth() == CV_16U) {
        const double max =
            static_cast<double>((1u << clamped_bits(frame.format.significant_bits)) - 1u);
        // Samples above the significant bits saturate at white.
        frame.image.convertTo(eight, CV_8U, 255.0 / max);
    } else {
        eight = frame.image;
    }
    if (frame.format.bayer()) {
        return demosaic_bgr(eight, bayer_code_of(frame.format.layout));
    }
    cv::Mat bgr;
    cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

}  // namespace nightcomb
