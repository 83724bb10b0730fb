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
// Points a frame's affine fit needs, and neighbouring pairs before the bending is judged.
constexpr int MIN_FIT_POINTS = 6;
constexpr long long MIN_BENDING_PAIRS = 20;
// Bending is taken as helping above the measurement noise, and above this many px^2 per axis.
// The estimate finds some bending in unbent recordings too (0.03-0.05 px: neighbouring points
// start from each other's shifts, and a blurred limb pulls its points alike), and the points'
// own noise then costs the stack more than such bending.
constexpr double BENDING_OVER_NOISE = 1.0;
constexpr double MIN_BENDING_PX2 = 0.1 * 0.1;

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

cv::Point2f ApTable::centred(int frame, int point) const {
    const size_t i = static_cast<size_t>(frame) * _points + point;
    return cv::Point2f(_dx[i] / SHIFT_SCALE, _dy[i] / SHIFT_SCALE) -
           _mean[static_cast<size_t>(point)];
}

cv::Point2f ApTable::shift(int frame, int point) const {
    const cv::Point2f d = centred(frame, point);
    if (_gain >= 1.0f || _fit.empty()) {
        return d;
    }
    const cv::Matx23f& a = _fit[static_cast<size_t>(frame)];
    const cv::Point2f c = _centre[static_cast<size_t>(point)];
    const cv::Point2f fit(a(0, 0) * c.x + a(0, 1) * c.y + a(0, 2),
                          a(1, 0) * c.x + a(1, 1) * c.y + a(1, 2));
    return fit + _gain * (d - fit);
}

double BendingEstimate::gain() const {
    const double total = bending + noise;
    return total > 0.0 ? std::clamp(bending / total, 0.0, 1.0) : 0.0;
}

bool BendingEstimate::helps() const {
    return pairs >= MIN_BENDING_PAIRS && bending > BENDING_OVER_NOISE * noise &&
           bending > MIN_BENDING_PX2;
}

BendingEstimate ApTable::estimate_bending(const ApGrid& grid) {
    _centre.assign(static_cast<size_t>(_points), cv::Point2f());
    for (int p = 0; p < _points && p < static_cast<int>(grid.points.size()); ++p) {
        _centre[static_cast<size_t>(p)] = cv::Point2f(grid.points[static_cast<size_t>(p)].centre);
    }
    _fit.assign(static_cast<size_t>(_frames), cv::Matx23f::zeros());
    BendingEstimate e;
    double shared = 0.0;
    double own = 0.0;
    long long points = 0;
    std::vector<cv::Point2f> residual(static_cast<size_t>(_points));
    std::vector<std::uint8_t> has(static_cast<size_t>(_points));
    for (int f = 0; f < _frames; ++f) {
        if (!fit_frame(f, &residual, &has)) {
            continue;
        }
        for (int p = 0; p < _points; ++p) {
            if (!has[static_cast<size_t>(p)]) {
                continue;
            }
            const cv::Point2f r = residual[static_cast<size_t>(p)];
            own += r.dot(r);
            ++points;
            // The right and lower neighbours: each pair once.
            const int node = grid.points[static_cast<size_t>(p)].node;
            const int i = node % grid.nodes.width;
            const int j = node / grid.nodes.width;
            for (const cv::Point2i n : {cv::Point2i(i + 1, j), cv::Point2i(i, j + 1)}) {
                if (n.x >= grid.nodes.width || n.y >= grid.nodes.height) {
                    continue;
                }
                const int q = grid.point_at[static_cast<size_t>(n.y * grid.nodes.width + n.x)];
                if (q >= 0 && has[static_cast<size_t>(q)]) {
                    shared += r.dot(residual[static_cast<size_t>(q)]);
                    ++e.pairs;
                }
            }
        }
    }
    if (points > 0 && e.pairs > 0) {
        e.bending = std::max(0.0, shared / static_cast<double>(e.pairs)) / 2.0;
        e.noise = std::max(0.0, own / static_cast<double>(points) / 2.0 - e.bending);
    }
    return e;
}

// Frame f's affine fit to its found points' centred shifts (least squares), and the residuals;
// false when too few points were found to fit.
bool ApTable::fit_frame(int f, std::vector<cv::Point2f>* residual, std::vector<std::uint8_t>* has) {
    cv::Matx33d normal = cv::Matx33d::zeros();
    cv::Vec3d bx(0, 0, 0);
    cv::Vec3d by(0, 0, 0);
    int found = 0;
    for (int p = 0; p < _points; ++p) {
        (*has)[static_cast<size_t>(p)] = ok(f, p) ? 1 : 0;
        if (!ok(f, p)) {
            continue;
        }
        const cv::Point2f c = _centre[static_cast<size_t>(p)];
        const cv::Vec3d u(c.x, c.y, 1.0);
        normal += u * u.t();
        const cv::Point2f d = centred(f, p);
        bx += u * d.x;
        by += u * d.y;
        ++found;
    }
    if (found < MIN_FIT_POINTS) {
        return false;
    }
    cv::Vec3d ax;
    cv::Vec3d ay;
    if (!cv::solve(normal, bx, ax, cv::DECOMP_SVD) || !cv::solve(normal, by, ay, cv::DECOMP_SVD)) {
        return false;
    }
    cv::Matx23f& a = _fit[static_cast<size_t>(f)];
    for (int k = 0; k < 3; ++k) {
        a(0, k) = static_cast<float>(ax[k]);
        a(1, k) = static_cast<float>(ay[k]);
    }
    for (int p = 0; p < _points; ++p) {
        if ((*has)[static_cast<size_t>(p)]) {
            const cv::Point2f c = _centre[static_cast<size_t>(p)];
            const cv::Point2f fit(a(0, 0) * c.x + a(0, 1) * c.y + a(0, 2),
                                  a(1, 0) * c.x + a(1, 1) * c.y + a(1, 2));
            (*residual)[static_cast<size_t>(p)] = centred(f, p) - fit;
        }
    }
    return true;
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
