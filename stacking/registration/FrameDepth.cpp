#include "stacking/registration/FrameDepth.h"

#include <opencv2/imgproc.hpp>

namespace nightcomb {

double white_of(int bits) {
    return bits == 16 ? 65535.0 : 255.0;
}

cv::Mat at_depth(const cv::Mat& frame, int bits) {
    // Any value of bits other than 16 means 8, as in white_of.
    const int depth = bits == 16 ? CV_16U : CV_8U;
    if (frame.empty() || frame.depth() == depth) {
        return frame;
    }
    double scale = 1.0;
    switch (frame.depth()) {
        case CV_8U:
            scale = 257.0;
            break;
        case CV_16U:
            scale = 1.0 / 257.0;
            break;
        case CV_32F:
        case CV_64F:
            scale = white_of(bits);
            break;
        default:
            CV_Error(cv::Error::StsUnsupportedFormat, "frames are 8-bit, 16-bit or float");
    }
    cv::Mat out;
    // convertTo rounds and saturates: a value never wraps around.
    frame.convertTo(out, depth, scale);
    return out;
}

std::int64_t clamp_to_unit(cv::Mat* image) {
    if (image->empty() || (image->depth() != CV_32F && image->depth() != CV_64F)) {
        return 0;
    }
    cv::Mat flat = image->reshape(1);
    // NaN compares false with everything: counted as outside by the negated test, and set to 0
    // first so that min and max see numbers only.
    cv::Mat inside = (flat >= 0.0) & (flat <= 1.0);
    const std::int64_t outside = static_cast<std::int64_t>(flat.total()) - cv::countNonZero(inside);
    if (outside == 0) {
        return 0;
    }
    cv::Mat numbers = flat == flat;
    flat.setTo(0.0, ~numbers);
    cv::min(flat, 1.0, flat);
    cv::max(flat, 0.0, flat);
    return outside;
}

cv::Mat grey_of(const cv::Mat& frame) {
    cv::Mat grey;
    if (frame.channels() == 1) {
        grey = frame;
    } else {
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    }
    // The depth is reduced after the grey conversion, so a 16-bit frame's channels are weighted at
    // full precision.
    return at_depth(grey, 8);
}

}  // namespace nightcomb
