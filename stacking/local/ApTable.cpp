#include "stacking/local/ApTable.h"

#include "stacking/quality/FrameQuality.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nightcomb {

namespace {

constexpr std::uint8_t OK = 1;
constexpr std::uint8_t SELECTED = 2;
constexpr float SHIFT_SCALE = 256.0f;

// A shift in 1/256 px: seeing moves a patch by a few pixels, and a shift beyond the int16 range
// (128 px) could only be a broken measurement, which the clamp keeps finite.
std::int16_t quantise(float d) {
    if (!std::isfinite(d)) {
        return 0;
    }
    const float q = std::round(d * SHIFT_SCALE);
    return static_cast<std::int16_t>(std::clamp(q, -32768.0f, 32767.0f));
}

}  // namespace

ApTable::ApTable(int frames, int points)
    : _frames(frames),
      _points(points),
      _dx(static_cast<size_t>(frames) * points, 0),
      _dy(static_cast<size_t>(frames) * points, 0),
      _sharpness(static_cast<size_t>(frames) * points, 0.0f),
      _flags(static_cast<size_t>(frames) * points, 0),
      _mean(static_cast<size_t>(points)),
      _selected(static_cast<size_t>(points), 0) {}

bool ApTable::store(int frame, const ApMeasure& measure) {
    if (frame < 0 || frame >= _frames) {
        return false;
    }
    const size_t base = static_cast<size_t>(frame) * _points;
    int failed = 0;
    for (int p = 0; p < _points; ++p) {
        const size_t i = static_cast<size_t>(p);
        const bool found = i < measure.ok.size() && measure.ok[i] != 0 && i < measure.shift.size();
        failed += found ? 0 : 1;
    }
    // Most of the frame failing says the frame, not a patch, is bad (a cloud, a jolt): its few
    // surviving shifts would be the least trustworthy, so it keeps its whole-frame alignment only.
    const bool keep = 2 * failed <= _points;
    for (int p = 0; p < _points; ++p) {
        const size_t i = static_cast<size_t>(p);
        const bool found =
            keep && i < measure.ok.size() && measure.ok[i] != 0 && i < measure.shift.size();
        _dx[base + i] = found ? quantise(measure.shift[i].x) : 0;
        _dy[base + i] = found ? quantise(measure.shift[i].y) : 0;
        _sharpness[base + i] = i < measure.sharpness.size() ? measure.sharpness[i] : 0.0f;
        _flags[base + i] = found ? OK : 0;
    }
    return keep;
}

bool ApTable::ok(int frame, int point) const {
    return (_flags[static_cast<size_t>(frame) * _points + point] & OK) != 0;
}

cv::Point2f ApTable::shift(int frame, int point) const {
    const size_t i = static_cast<size_t>(frame) * _points + point;
    return cv::Point2f(_dx[i] / SHIFT_SCALE, _dy[i] / SHIFT_SCALE) -
           _mean[static_cast<size_t>(point)];
}

float ApTable::sharpness(int frame, int point) const {
    return _sharpness[static_cast<size_t>(frame) * _points + point];
}

void ApTable::center_shifts() {
    for (int p = 0; p < _points; ++p) {
        // Integer sums of the stored steps: exact whatever the number of frames.
        long long sx = 0;
        long long sy = 0;
        long long n = 0;
        for (int f = 0; f < _frames; ++f) {
            const size_t i = static_cast<size_t>(f) * _points + p;
            if (_flags[i] & OK) {
                sx += _dx[i];
                sy += _dy[i];
                ++n;
            }
        }
        _mean[static_cast<size_t>(p)] =
            n == 0 ? cv::Point2f()
                   : cv::Point2f(static_cast<float>(static_cast<double>(sx) / n / SHIFT_SCALE),
                                 static_cast<float>(static_cast<double>(sy) / n / SHIFT_SCALE));
    }
}

void ApTable::select(int percent, int readable_frames) {
    const int wanted = kept_count(readable_frames, percent);
    std::vector<int> order;
    order.reserve(static_cast<size_t>(_frames));
    for (int p = 0; p < _points; ++p) {
        order.clear();
        for (int f = 0; f < _frames; ++f) {
            const size_t i = static_cast<size_t>(f) * _points + p;
            _flags[i] = static_cast<std::uint8_t>(_flags[i] & ~SELECTED);
            if (_flags[i] & OK) {
                order.push_back(f);
            }
        }
        const auto score = [this, p](int f) {
            const float s = sharpness(f, p);
            // An unmeasurable sharpness ranks last instead of breaking the ordering.
            return std::isnan(s) ? -std::numeric_limits<float>::infinity() : s;
        };
        // Stable on the recorded order, so equal sharpness keeps the earlier frame.
        std::stable_sort(order.begin(), order.end(),
                         [&score](int a, int b) { return score(a) > score(b); });
        const int keep = std::min(wanted, static_cast<int>(order.size()));
        for (int k = 0; k < keep; ++k) {
            _flags[static_cast<size_t>(order[static_cast<size_t>(k)]) * _points + p] |= SELECTED;
        }
        _selected[static_cast<size_t>(p)] = keep;
    }
}

bool ApTable::selected(int frame, int point) const {
    return (_flags[static_cast<size_t>(frame) * _points + point] & SELECTED) != 0;
}

int ApTable::selected_count(int point) const {
    return _selected[static_cast<size_t>(point)];
}

bool ApTable::any_selected(int frame) const {
    const size_t base = static_cast<size_t>(frame) * _points;
    for (int p = 0; p < _points; ++p) {
        if (_flags[base + static_cast<size_t>(p)] & SELECTED) {
            return true;
        }
    }
    return false;
}

std::vector<cv::Point2f> ApTable::node_shifts(const ApGrid& grid, int frame,
                                              std::vector<std::uint8_t>* has) const {
    const size_t n = static_cast<size_t>(grid.nodes.area());
    std::vector<cv::Point2f> shifts(n);
    if (has != nullptr) {
        has->assign(n, 0);
    }
    for (size_t node = 0; node < n && node < grid.point_at.size(); ++node) {
        const int p = grid.point_at[node];
        if (p >= 0 && p < _points && ok(frame, p)) {
            shifts[node] = shift(frame, p);
            if (has != nullptr) {
                (*has)[node] = 1;
            }
        }
    }
    return shifts;
}

std::vector<float> ApTable::node_weights(const ApGrid& grid, int frame) const {
    const size_t n = static_cast<size_t>(grid.nodes.area());
    std::vector<float> weights(n, 0.0f);
    for (size_t node = 0; node < n && node < grid.point_at.size(); ++node) {
        const int p = grid.point_at[node];
        if (p >= 0 && p < _points && selected(frame, p)) {
            // Each point's frames share one unit of weight, so every point counts alike however
            // many frames it kept.
            weights[node] = 1.0f / static_cast<float>(selected_count(p));
        }
    }
    return weights;
}

}  // namespace nightcomb
