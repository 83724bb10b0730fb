#include "stacking/combining/Accumulators.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>

namespace nightcomb {

namespace {

void check_pair(const cv::Mat& acc, int acc_type, const cv::Mat& frame) {
    CV_Assert(acc.type() == acc_type && (frame.type() == CV_8UC3 || frame.type() == CV_16UC3));
    CV_Assert(acc.size() == frame.size());
}

// One fused pass per row: no temporary images, and the same operations in the same order as the
// formula, so the bits do not depend on how the loop is vectorised.
template <typename T>
void average_rows(cv::Mat& acc, const cv::Mat& frame, double n) {
    const int cols = frame.cols * 3;
    for (int y = 0; y < frame.rows; ++y) {
        double* a = acc.ptr<double>(y);
        const T* f = frame.ptr<T>(y);
        for (int x = 0; x < cols; ++x) {
            a[x] = a[x] + (static_cast<double>(f[x]) - a[x]) / n;
        }
    }
}

// Each value moves toward the frame's by at most `step`: one grey level of an 8-bit frame, and
// the same share of the range for a 16-bit one.
template <typename T>
void median_rows(cv::Mat& acc, const cv::Mat& frame, double step) {
    const int cols = frame.cols * 3;
    for (int y = 0; y < frame.rows; ++y) {
        double* a = acc.ptr<double>(y);
        const T* f = frame.ptr<T>(y);
        for (int x = 0; x < cols; ++x) {
            const double d = static_cast<double>(f[x]) - a[x];
            a[x] = a[x] + std::copysign(std::min(std::abs(d), step), d);
        }
    }
}

}  // namespace

cv::Mat start_accumulator(StackMethod method, const cv::Mat& base) {
    CV_Assert(base.type() == CV_8UC3 || base.type() == CV_16UC3);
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
    if (frame.depth() == CV_8U) {
        average_rows<uchar>(acc, frame, n);
    } else {
        average_rows<ushort>(acc, frame, n);
    }
}

void accumulate_maximum(cv::Mat& acc, const cv::Mat& frame) {
    check_pair(acc, frame.type(), frame);
    cv::max(acc, frame, acc);
}

void accumulate_median(cv::Mat& acc, const cv::Mat& frame) {
    check_pair(acc, CV_64FC3, frame);
    if (frame.depth() == CV_8U) {
        median_rows<uchar>(acc, frame, 1.0);
    } else {
        median_rows<ushort>(acc, frame, 257.0);
    }
}

void accumulate(StackMethod method, cv::Mat& acc, const cv::Mat& frame, int count) {
    switch (method) {
        case StackMethod::Average:
        case StackMethod::SigmaClipped:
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

cv::Mat accumulator_to_float(const cv::Mat& acc, double scale) {
    cv::Mat out;
    acc.convertTo(out, CV_32FC3, scale);
    return out;
}

}  // namespace nightcomb
