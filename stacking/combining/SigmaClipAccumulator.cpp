/*
 * Computes a kappa-sigma clipped mean of a frame stack without holding the frames. Each pass folds
 * rows into running statistics, next_pass_needed() turns those into a candidate range and compares
 * it with the extremes kept and cut, and start_next_pass() installs that range and clears the
 * statistics. The caller then folds the same frames again, until no further pass is needed, and
 * reads mean(). Ask next_pass_needed() before start_next_pass(), because the restart wipes what it
 * examines.
 */
#include "stacking/combining/SigmaClipAccumulator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nightcomb {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// Pointers to one row of each statistic, indexed by pixel times 3 plus channel. low and high are
// both null in the first pass, which is how fold_row knows to accept everything.
struct PassRows {
    const double* low;
    const double* high;
    int* count;
    double* mean;
    double* m2;
    float* kept_low;
    float* kept_high;
    float* cut_below;
    float* cut_above;
};

template <typename T>
void fold_row(const T* f, int cols, const PassRows& r) {
    for (int x = 0; x < cols; ++x) {
        const double v = static_cast<double>(f[x]);
        const float fv = static_cast<float>(f[x]);
        if (r.low != nullptr) {
            // Both tests are strict, so a value exactly on a limit is accepted. next_pass_needed()
            // relies on this; change the two together.
            if (v < r.low[x]) {
                // A cut value touches only this extreme, never the count or mean. The highest one
                // cut below is enough, as it is the first to re-enter if the limit drops.
                r.cut_below[x] = std::max(r.cut_below[x], fv);
                continue;
            }
            if (v > r.high[x]) {
                r.cut_above[x] = std::min(r.cut_above[x], fv);
                continue;
            }
        }
        // Welford: the mean is the same incremental mean the plain average keeps.
        const int k = ++r.count[x];
        const double d = v - r.mean[x];
        r.mean[x] = r.mean[x] + d / k;
        // Uses the deviation before and after the mean moved. For 10 then 20: d is 10, the mean
        // becomes 15, and 10 * 5 = 50 equals 25 + 25.
        r.m2[x] += d * (v - r.mean[x]);
        r.kept_low[x] = std::min(r.kept_low[x], fv);
        r.kept_high[x] = std::max(r.kept_high[x], fv);
    }
}

}  // namespace

SigmaClipAccumulator::SigmaClipAccumulator(cv::Size size, double kappa) : _kappa(kappa) {
    _count = cv::Mat::zeros(size, CV_32SC3);
    _mean = cv::Mat::zeros(size, CV_64FC3);
    _m2 = cv::Mat::zeros(size, CV_64FC3);
    // The extremes start at the infinity that any real value replaces, and that fails the
    // comparisons in next_pass_needed() while nothing has been recorded.
    _kept_low = cv::Mat(size, CV_32FC3, cv::Scalar::all(INF));
    _kept_high = cv::Mat(size, CV_32FC3, cv::Scalar::all(-INF));
    _cut_below = cv::Mat(size, CV_32FC3, cv::Scalar::all(-INF));
    _cut_above = cv::Mat(size, CV_32FC3, cv::Scalar::all(INF));
}

void SigmaClipAccumulator::add(const cv::Mat& frame) {
    add_rows(frame, 0, frame.rows);
    frame_added();
}

void SigmaClipAccumulator::add_rows(const cv::Mat& frame, int y0, int y1) {
    CV_Assert((frame.type() == CV_8UC3 || frame.type() == CV_16UC3) &&
              frame.size() == _mean.size() && 0 <= y0 && y0 <= y1 && y1 <= frame.rows);
    const int cols = frame.cols * 3;
    const bool clipping = !_low.empty();
    for (int y = y0; y < y1; ++y) {
        const PassRows rows{clipping ? _low.ptr<double>(y) : nullptr,
                            clipping ? _high.ptr<double>(y) : nullptr,
                            _count.ptr<int>(y),
                            _mean.ptr<double>(y),
                            _m2.ptr<double>(y),
                            _kept_low.ptr<float>(y),
                            _kept_high.ptr<float>(y),
                            _cut_below.ptr<float>(y),
                            _cut_above.ptr<float>(y)};
        if (frame.depth() == CV_8U) {
            fold_row(frame.ptr<uchar>(y), cols, rows);
        } else {
            fold_row(frame.ptr<ushort>(y), cols, rows);
        }
    }
}

void SigmaClipAccumulator::_range(cv::Mat* low, cv::Mat* high) const {
    low->create(_mean.size(), CV_64FC3);
    high->create(_mean.size(), CV_64FC3);
    const int cols = _mean.cols * 3;
    for (int y = 0; y < _mean.rows; ++y) {
        const int* n = _count.ptr<int>(y);
        const double* m = _mean.ptr<double>(y);
        const double* s = _m2.ptr<double>(y);
        const double* prev_low = _low.empty() ? nullptr : _low.ptr<double>(y);
        const double* prev_high = _low.empty() ? nullptr : _high.ptr<double>(y);
        double* lo = low->ptr<double>(y);
        double* hi = high->ptr<double>(y);
        for (int x = 0; x < cols; ++x) {
            if (n[x] == 0) {
                // Nothing accepted (only possible after a clipping): the range stays.
                lo[x] = prev_low != nullptr ? prev_low[x] : -INF;
                hi[x] = prev_high != nullptr ? prev_high[x] : INF;
                continue;
            }
            // Divides by n, not n - 1. Values 10, 10, 10, 10, 110 give mean 30 and sigma 40, so a
            // kappa of 1.5 accepts -30 to 90 and cuts 110.
            const double spread = _kappa * std::sqrt(std::max(0.0, s[x] / n[x]));
            lo[x] = m[x] - spread;
            hi[x] = m[x] + spread;
        }
    }
}

bool SigmaClipAccumulator::next_pass_needed() {
    const cv::Scalar accepted = cv::sum(_count);
    // Set before the early return so clipped() is also right for the final pass. The product is
    // taken in 64 bits because frames times pixels times 3 can exceed an int.
    _clipped = static_cast<long long>(_frames) * static_cast<long long>(_count.total()) * 3 -
               static_cast<long long>(accepted[0] + accepted[1] + accepted[2]);
    if (_frames < MIN_FRAMES || _pass >= MAX_PASSES) {
        return false;
    }
    cv::Mat low;
    cv::Mat high;
    _range(&low, &high);
    // The next pass changes something exactly when its range leaves out a value this one
    // accepted, or takes in one this one left out.
    const int cols = _mean.cols * 3;
    for (int y = 0; y < _mean.rows; ++y) {
        const double* lo = low.ptr<double>(y);
        const double* hi = high.ptr<double>(y);
        const float* kl = _kept_low.ptr<float>(y);
        const float* kh = _kept_high.ptr<float>(y);
        const float* cb = _cut_below.ptr<float>(y);
        const float* ca = _cut_above.ptr<float>(y);
        for (int x = 0; x < cols; ++x) {
            if (kl[x] < lo[x] || kh[x] > hi[x] || cb[x] >= lo[x] || ca[x] <= hi[x]) {
                return true;
            }
        }
    }
    return false;
}

void SigmaClipAccumulator::start_next_pass() {
    cv::Mat low;
    cv::Mat high;
    // The range and the mean must be taken before the resets below, since both are derived from
    // the statistics being cleared.
    _range(&low, &high);
    // mean() returns its own copy, so zeroing _mean leaves it intact. It already carries older
    // fallbacks, so an element that stays empty over several passes keeps its last real mean.
    _previous_mean = mean();
    _low = low;
    _high = high;
    ++_pass;
    _frames = 0;
    _count.setTo(cv::Scalar::all(0));
    _mean.setTo(cv::Scalar::all(0));
    _m2.setTo(cv::Scalar::all(0));
    _kept_low.setTo(cv::Scalar::all(INF));
    _kept_high.setTo(cv::Scalar::all(-INF));
    _cut_below.setTo(cv::Scalar::all(-INF));
    _cut_above.setTo(cv::Scalar::all(INF));
}

cv::Mat SigmaClipAccumulator::mean() const {
    if (_previous_mean.empty()) {
        return _mean.clone();
    }
    cv::Mat out = _mean.clone();
    // Where the range took in nothing the previous mean stands.
    const int cols = out.cols * 3;
    for (int y = 0; y < out.rows; ++y) {
        const int* n = _count.ptr<int>(y);
        const double* p = _previous_mean.ptr<double>(y);
        double* o = out.ptr<double>(y);
        for (int x = 0; x < cols; ++x) {
            if (n[x] == 0) {
                o[x] = p[x];
            }
        }
    }
    return out;
}

}  // namespace nightcomb
