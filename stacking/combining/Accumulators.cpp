#include "stacking/combining/Accumulators.h"

#include <opencv2/core.hpp>

namespace nightcomb {

namespace {

void check_pair(const cv::Mat& acc, int acc_type, const cv::Mat& frame) {
    CV_Assert(acc.type() == acc_type && frame.type() == CV_8UC3);
    CV_Assert(acc.size() == frame.size());
}

}  // namespace

cv::Mat start_accumulator(StackMethod method, const cv::Mat& base) {
    CV_Assert(base.type() == CV_8UC3);
    cv::Mat acc;
    if (method == StackMethod::Maximum) {
        acc = base.clone();
    } else {
        base.convertTo(acc, CV_64FC3);
    }
    return acc;
}

void accumulate_average(cv::Mat& acc, const cv::Mat& frame, int count) {
    check_pair(acc, CV_64FC3, frame);
    const double n = static_cast<double>(count);
    const int cols = frame.cols * 3;
    for (int y = 0; y < frame.rows; ++y) {
        double* a = acc.ptr<double>(y);
        const uchar* f = frame.ptr<uchar>(y);
        // One fused pass: no temporary images, and the same operations in the same order as
        // the formula, so the bits do not depend on how the loop is vectorised.
        for (int x = 0; x < cols; ++x) {
            a[x] = a[x] + (static_cast<double>(f[x]) - a[x]) / n;
        }
    }
}

void accumulate_maximum(cv::Mat& acc, const cv::Mat& frame) {
    check_pair(acc, CV_8UC3, frame);
    cv::max(acc, frame, acc);
}

void accumulate_median(cv::Mat& acc, const cv::Mat& frame) {
    check_pair(acc, CV_64FC3, frame);
    const int cols = frame.cols * 3;
    for (int y = 0; y < frame.rows; ++y) {
        double* a = acc.ptr<double>(y);
        const uchar* f = frame.ptr<uchar>(y);
        for (int x = 0; x < cols; ++x) {
            const double d = static_cast<double>(f[x]) - a[x];
            a[x] = a[x] + static_cast<double>((d > 0.0) - (d < 0.0));
        }
    }
}

void accumulate(StackMethod method, cv::Mat& acc, const cv::Mat& frame, int count) {
    switch (method) {
        case StackMethod::Average:
            accumulate_average(acc, frame, count);
            break;
        case StackMethod::Maximum:
            accumulate_maximum(acc, frame);
            break;
        case StackMethod::Median:
            accumulate_median(acc, frame);
            break;
    }
}

cv::Mat accumulator_to_frame(const cv::Mat& acc) {
    if (acc.depth() == CV_8U) {
        return acc.clone();
    }
    CV_Assert(acc.type() == CV_64FC3);
    cv::Mat out(acc.rows, acc.cols, CV_8UC3);
    const int cols = acc.cols * 3;
    for (int y = 0; y < acc.rows; ++y) {
        const double* a = acc.ptr<double>(y);
        uchar* o = out.ptr<uchar>(y);
        for (int x = 0; x < cols; ++x) {
            // convertTo would round; the result is defined by truncation toward zero.
            const double v = a[x] < 0.0 ? 0.0 : (a[x] > 255.0 ? 255.0 : a[x]);
            o[x] = static_cast<uchar>(v);
        }
    }
    return out;
}

}  // namespace nightcomb
