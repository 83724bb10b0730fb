#include "stacking/local/ApShifts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace nightcomb {

namespace {

// Weighted correlation of a point's box in the frame against the reference. A frame blurred by
// seeing of sigma 2.5 px against the sharp reference stays above WEAK_MATCH on the cratered
// surface and on the banded disc; noise in place of the point's content stays far below it.
// At CLEAR_MATCH and above the refinement from the neighbours' shift is trusted without a
// correlation search.
constexpr double WEAK_MATCH = 0.5;
constexpr double CLEAR_MATCH = 0.8;
// A shift this far from the median of its found neighbours' (within two nodes) is a false lock:
// the seeing bends the frame smoothly, a fraction of this between neighbouring points.
constexpr double MAX_NEIGHBOUR_DEVIATION = 2.5;
// Largest move of a shift from its box's structure to its node.
constexpr double MAX_NODE_CORRECTION = 0.6;
// Neighbours needed before the plausibility check speaks.
constexpr int MIN_NEIGHBOURS = 3;

cv::Point2d apply(const cv::Matx33d& m, cv::Point2d p) {
    const cv::Vec3d q = m * cv::Vec3d(p.x, p.y, 1.0);
    return {q[0] / q[2], q[1] / q[2]};
}

// The frame sampled on a reference region through the whole-frame transform: sample u is
// reference point u + region corner. Replicates the frame's border rather than reading outside.
cv::Mat sample_region(const cv::Mat& frame_grey, const cv::Matx33d& to_reference,
                      const cv::Rect& region) {
    const cv::Matx33d to_frame =
        to_reference.inv() * cv::Matx33d(1, 0, region.x, 0, 1, region.y, 0, 0, 1);
    cv::Mat sampled;
    if (to_frame(2, 0) == 0.0 && to_frame(2, 1) == 0.0) {
        cv::warpAffine(frame_grey, sampled, cv::Mat(to_frame).rowRange(0, 2), region.size(),
                       cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    } else {
        cv::warpPerspective(frame_grey, sampled, cv::Mat(to_frame), region.size(),
                            cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    }
    return to_float(sampled);
}

// Per-iteration sums over a template's samples of the frame: sum w s, sum wgx s, sum wgy s,
// sum w s^2 and sum w s t.
struct SampleSums {
    double w = 0.0, gx = 0.0, gy = 0.0, ss = 0.0, st = 0.0;
};

// Reads the frame, 8-bit, bilinear, the border replicated.
float read_clamped(const cv::Mat& frame, double fx, double fy) {
    const int last_x = frame.cols - 1;
    const int last_y = frame.rows - 1;
    fx = std::clamp(fx, 0.0, static_cast<double>(last_x));
    fy = std::clamp(fy, 0.0, static_cast<double>(last_y));
    const int x0 = std::min(static_cast<int>(fx), std::max(0, last_x - 1));
    const int y0 = std::min(static_cast<int>(fy), std::max(0, last_y - 1));
    const float ax = static_cast<float>(fx - x0);
    const float ay = static_cast<float>(fy - y0);
    const std::uint8_t* r0 = frame.ptr<std::uint8_t>(y0);
    const std::uint8_t* r1 = frame.ptr<std::uint8_t>(std::min(y0 + 1, last_y));
    const int x1 = std::min(x0 + 1, last_x);
    const float top = r0[x0] + ax * (r0[x1] - r0[x0]);
    const float bottom = r1[x0] + ax * (r1[x1] - r1[x0]);
    return top + ay * (bottom - top);
}

// The frame sampled where T(d) * m sends it onto the template's samples, summed against the
// template in the same pass. Sample (x, y) is reference point corner + stride * (x, y), read from
// the frame at m^-1(q - d). Rows are summed in float and added up in double.
SampleSums sample_sums(const ShiftTemplate& tpl, const cv::Mat& frame, const cv::Matx33d& to_frame,
                       cv::Point2d d) {
    const int cols = tpl.t.cols;
    const int rows = tpl.t.rows;
    const double s = tpl.stride;
    const double qx = tpl.region.x - d.x;
    const double qy = tpl.region.y - d.y;
    const bool affine = to_frame(2, 0) == 0.0 && to_frame(2, 1) == 0.0;
    const double ox = to_frame(0, 0) * qx + to_frame(0, 1) * qy + to_frame(0, 2);
    const double oy = to_frame(1, 0) * qx + to_frame(1, 1) * qy + to_frame(1, 2);
    const double ux = to_frame(0, 0) * s;  // one sample along a row
    const double uy = to_frame(1, 0) * s;
    const double vx = to_frame(0, 1) * s;  // one sample down a column
    const double vy = to_frame(1, 1) * s;
    // Inside by a pixel at all four corners: the whole patch is, and needs no clamping.
    bool inside = affine;
    for (const cv::Point2i c : {cv::Point2i(0, 0), cv::Point2i(cols - 1, 0),
                                cv::Point2i(0, rows - 1), cv::Point2i(cols - 1, rows - 1)}) {
        const double px = ox + ux * c.x + vx * c.y;
        const double py = oy + uy * c.x + vy * c.y;
        inside = inside && px >= 0.0 && py >= 0.0 && px < frame.cols - 2 && py < frame.rows - 2;
    }
    SampleSums sums;
    const size_t step = frame.step[0];
    for (int y = 0; y < rows; ++y) {
        const float* t = tpl.t.ptr<float>(y);
        const float* w = tpl.w.ptr<float>(y);
        const float* wgx = tpl.wgx.ptr<float>(y);
        const float* wgy = tpl.wgy.ptr<float>(y);
        float rw = 0.0f, rgx = 0.0f, rgy = 0.0f, rss = 0.0f, rst = 0.0f;
        // Positions in float along one row: a row's drift stays far below a thousandth of a
        // pixel.
        const float fux = static_cast<float>(ux);
        const float fuy = static_cast<float>(uy);
        const double row_x = ox + vx * y;
        const double row_y = oy + vy * y;
        const auto add = [&](int x, float v) {
            const float wv = w[x] * v;
            rw += wv;
            rgx += wgx[x] * v;
            rgy += wgy[x] * v;
            rss += wv * v;
            rst += wv * t[x];
        };
        if (inside) {
            const float row_fx = static_cast<float>(row_x);
            const float row_fy = static_cast<float>(row_y);
            for (int x = 0; x < cols; ++x) {
                const float px = row_fx + fux * x;
                const float py = row_fy + fuy * x;
                const int x0 = static_cast<int>(px);
                const int y0 = static_cast<int>(py);
                const float ax = px - x0;
                const float ay = py - y0;
                const std::uint8_t* p0 = frame.data + y0 * step + x0;
                const std::uint8_t* p1 = p0 + step;
                const float top = p0[0] + ax * (p0[1] - p0[0]);
                const float bottom = p1[0] + ax * (p1[1] - p1[0]);
                add(x, top + ay * (bottom - top));
            }
        } else if (affine) {
            for (int x = 0; x < cols; ++x) {
                add(x, read_clamped(frame, row_x + ux * x, row_y + uy * x));
            }
        } else {
            for (int x = 0; x < cols; ++x) {
                const cv::Point2d p = apply(to_frame, {qx + s * x, qy + s * y});
                add(x, read_clamped(frame, p.x, p.y));
            }
        }
        sums.w += rw;
        sums.gx += rgx;
        sums.gy += rgy;
        sums.ss += rss;
        sums.st += rst;
    }
    return sums;
}

// The sub-pixel refinement of the shift at one point, as refine_shift does it (Gauss-Newton
// steps against the template's weighted gradients), with the frame sampled by hand and summed
// in one pass: cv::warpAffine costs tens of microseconds for a small patch, which hundreds of
// points a frame cannot pay.
bool refine_point(const ShiftTemplate& tpl, const cv::Mat& frame, const cv::Matx33d& to_frame,
                  cv::Point2d* d, double* match) {
    *match = 0.0;
    if (!tpl.usable) {
        return false;
    }
    // e = s - mean - t, so sum wgx e = sum wgx s - mean sum wgx - sum wgx t: the template's part
    // is made with the template.
    const double gx_sum = tpl.gx_sum;
    const double gy_sum = tpl.gy_sum;
    const double gxt = tpl.gxt;
    const double gyt = tpl.gyt;
    const cv::Point2d start = *d;
    SampleSums sums;
    for (int iteration = 0; iteration < 10; ++iteration) {
        sums = sample_sums(tpl, frame, to_frame, *d);
        const double mean = sums.w / tpl.w_sum;
        const double ex = sums.gx - mean * gx_sum - gxt;
        const double ey = sums.gy - mean * gy_sum - gyt;
        const cv::Vec2d step = tpl.h_inv * cv::Vec2d(ex, ey);
        if (!std::isfinite(step[0]) || !std::isfinite(step[1])) {
            return false;
        }
        d->x += step[0];
        d->y += step[1];
        if (std::hypot(d->x - start.x, d->y - start.y) > 3.0) {
            return false;
        }
        if (std::hypot(step[0], step[1]) < 0.01) {
            break;
        }
    }
    // The match of the last sampling, a hundredth of a pixel from the final shift; t has a
    // weighted mean of 0, so the frame's mean drops out of the cross term.
    const double energy = sums.ss - sums.w * sums.w / tpl.w_sum;
    if (!(energy > 0.0)) {
        return false;
    }
    *match = sums.st / std::sqrt(energy * tpl.t_energy);
    return true;
}

// The shift by windowed phase correlation of the point's box: the coarse search when the
// refinement from the neighbours' shift found no clear match.
bool coarse_shift(const ApReference& ref, size_t k, const cv::Mat& frame_grey, const cv::Matx33d& m,
                  cv::Point2d* d) {
    const cv::Rect& box = ref.grid.points[k].box;
    cv::Mat windowed;
    cv::multiply(sample_region(frame_grey, m, box), ref.hann[k], windowed);
    double response = 0.0;
    // phaseCorrelate windows its inputs in place when given a window: it gets windowed copies.
    const cv::Point2d s = cv::phaseCorrelate(ref.windowed[k], windowed, cv::noArray(), &response);
    if (!std::isfinite(s.x) || !std::isfinite(s.y) || std::hypot(s.x, s.y) > ref.search_radius) {
        return false;
    }
    // The sampled box shows the reference content moved by s: the frame belongs at -s.
    *d = cv::Point2d(-s.x, -s.y);
    return true;
}

// The shift at point k: the refinement from `start`, and the coarse search when that does not
// settle on a clear match. False on a weak match.
bool point_shift(const ApReference& ref, size_t k, const cv::Mat& frame_grey, const cv::Matx33d& m,
                 const cv::Matx33d& to_frame, cv::Point2d start, cv::Point2d* shift) {
    const ShiftTemplate& tpl = ref.templates[k];
    if (!tpl.usable) {
        return false;
    }
    cv::Point2d best(0, 0);
    double best_match = -1.0;
    cv::Point2d d = start;
    double match = 0.0;
    if (refine_point(tpl, frame_grey, to_frame, &d, &match) &&
        std::hypot(d.x, d.y) <= ref.search_radius) {
        best = d;
        best_match = match;
    }
    // Along a band the correlation peak is a ridge: no coarse search there.
    const bool line = ref.grid.points[k].normal != cv::Point2d(0, 0);
    if (!line && best_match < CLEAR_MATCH && coarse_shift(ref, k, frame_grey, m, &d) &&
        refine_point(tpl, frame_grey, to_frame, &d, &match) && match > best_match &&
        std::hypot(d.x, d.y) <= ref.search_radius) {
        best = d;
        best_match = match;
    }
    if (!(best_match >= WEAK_MATCH)) {
        return false;
    }
    *shift = best;
    return true;
}

double median_of(std::vector<double>& v) {
    const size_t half = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(half), v.end());
    double m = v[half];
    if (v.size() % 2 == 0) {
        m = 0.5 * (m + *std::max_element(v.begin(), v.begin() + static_cast<long>(half)));
    }
    return m;
}

// Rejects the shifts far from the median of their found neighbours within two nodes. The
// medians are taken over the shifts as found, so one false lock cannot drag its neighbours out.
void check_plausibility(const ApGrid& grid, ApMeasure* out) {
    const std::vector<std::uint8_t> found = out->ok;
    std::vector<double> xs;
    std::vector<double> ys;
    for (size_t k = 0; k < grid.points.size(); ++k) {
        if (!found[k]) {
            continue;
        }
        const int node = grid.points[k].node;
        const int i = node % grid.nodes.width;
        const int j = node / grid.nodes.width;
        xs.clear();
        ys.clear();
        for (int nj = std::max(0, j - 2); nj <= std::min(grid.nodes.height - 1, j + 2); ++nj) {
            for (int ni = std::max(0, i - 2); ni <= std::min(grid.nodes.width - 1, i + 2); ++ni) {
                const int q = grid.point_at[static_cast<size_t>(nj * grid.nodes.width + ni)];
                if (q < 0 || static_cast<size_t>(q) == k || !found[static_cast<size_t>(q)]) {
                    continue;
                }
                xs.push_back(out->shift[static_cast<size_t>(q)].x);
                ys.push_back(out->shift[static_cast<size_t>(q)].y);
            }
        }
        if (static_cast<int>(xs.size()) < MIN_NEIGHBOURS) {
            continue;
        }
        const double mx = median_of(xs);
        const double my = median_of(ys);
        if (std::hypot(out->shift[k].x - mx, out->shift[k].y - my) > MAX_NEIGHBOUR_DEVIATION) {
            out->ok[k] = 0;
            ++out->far;
        }
    }
    for (size_t k = 0; k < grid.points.size(); ++k) {
        if (!out->ok[k]) {
            out->shift[k] = cv::Point2f(0, 0);
        }
    }
}

// A box's shift is the seeing's field where the box's structure lies (its anchor: a crater off
// the box's centre), not at its node; the field bends by a tenth of a pixel per pixel. The field's
// slope between the neighbouring points carries each shift from its anchor to its node. A
// measured shift is also the field smoothed by the box's window (a Hann window of side B spreads
// by B^2 (1/12 - 1/(2 pi^2)) per axis): its second-order term, sigma^2 / 2 times the Laplacian of
// the shifts over the four neighbours, is taken off too. Where a neighbour on an axis is missing,
// that axis stays as measured.
void shifts_to_nodes(const ApReference& ref, ApMeasure* out) {
    const ApGrid& grid = ref.grid;
    const double spread = grid.box * grid.box * (1.0 / 12.0 - 1.0 / (2.0 * CV_PI * CV_PI));
    const double spacing = grid.spacing;
    const double gain = 0.5 * spread / (spacing * spacing);
    const std::vector<cv::Point2f> measured = out->shift;
    const auto found = [&](int i, int j) -> const cv::Point2f* {
        if (i < 0 || j < 0 || i >= grid.nodes.width || j >= grid.nodes.height) {
            return nullptr;
        }
        const int q = grid.point_at[static_cast<size_t>(j * grid.nodes.width + i)];
        return q >= 0 && out->ok[static_cast<size_t>(q)] ? &measured[static_cast<size_t>(q)]
                                                         : nullptr;
    };
    for (size_t k = 0; k < grid.points.size(); ++k) {
        if (!out->ok[k]) {
            continue;
        }
        const int node = grid.points[k].node;
        const int i = node % grid.nodes.width;
        const int j = node / grid.nodes.width;
        const cv::Point2d d(measured[k]);
        const cv::Point2d offset = grid.points[k].centre - ref.anchor[k];
        cv::Point2d moved = d;
        const cv::Point2f* w = found(i - 1, j);
        const cv::Point2f* e = found(i + 1, j);
        const cv::Point2f* n = found(i, j - 1);
        const cv::Point2f* s = found(i, j + 1);
        if (w != nullptr && e != nullptr) {
            const cv::Point2d a(*w);
            const cv::Point2d b(*e);
            moved += (b - a) * (offset.x / (2.0 * spacing)) - (a + b - 2.0 * d) * gain;
        }
        if (n != nullptr && s != nullptr) {
            const cv::Point2d a(*n);
            const cv::Point2d b(*s);
            moved += (b - a) * (offset.y / (2.0 * spacing)) - (a + b - 2.0 * d) * gain;
        }
        // The correction is a fraction of the field's bending: a larger one comes from a false
        // lock next door that the plausibility check let through, and is not followed.
        const cv::Point2d change = moved - d;
        const double length = std::hypot(change.x, change.y);
        if (length > MAX_NODE_CORRECTION) {
            moved = d + change * (MAX_NODE_CORRECTION / length);
        }
        out->shift[k] = cv::Point2f(static_cast<float>(moved.x), static_cast<float>(moved.y));
    }
}

// Each point's local sharpness: the band-passed energy of the frame over the point's box, found
// in the frame through the inverse transform, over the box's mean brightness squared, so a
// bright region does not count as sharp for its brightness. Measured on the frame halved by the
// pyramid's Gaussian, which smooths away most of the pixel noise, with integral images made once.
void measure_sharpness(const ApGrid& grid, const cv::Mat& frame_grey, const cv::Matx33d& m,
                       std::vector<float>* sharpness) {
    if (frame_grey.cols < 8 || frame_grey.rows < 8) {
        return;
    }
    cv::Mat half;
    cv::pyrDown(frame_grey, half);
    cv::Mat lap;
    cv::Laplacian(half, lap, CV_32F);
    cv::Mat lap_sum;
    cv::Mat lap_sq;
    cv::integral(lap, lap_sum, lap_sq, CV_64F, CV_64F);
    cv::Mat level_sum;
    cv::integral(half, level_sum, CV_64F);
    const cv::Matx33d to_frame = m.inv();
    const cv::Rect inside(0, 0, half.cols, half.rows);
    for (size_t k = 0; k < grid.points.size(); ++k) {
        const cv::Rect& box = grid.points[k].box;
        const cv::Point2d c =
            apply(to_frame, {box.x + box.width / 2.0, box.y + box.height / 2.0}) * 0.5;
        const cv::Rect r = cv::Rect(static_cast<int>(std::lround(c.x - box.width / 4.0)),
                                    static_cast<int>(std::lround(c.y - box.height / 4.0)),
                                    box.width / 2, box.height / 2) &
                           inside;
        if (r.area() < 16) {
            continue;
        }
        const auto box_sum = [&r](const cv::Mat& s) {
            return s.at<double>(r.y, r.x) + s.at<double>(r.br().y, r.br().x) -
                   s.at<double>(r.y, r.br().x) - s.at<double>(r.br().y, r.x);
        };
        const double level = box_sum(level_sum) / r.area();
        if (!(level > 0.5)) {
            continue;  // black: nothing to be sharp
        }
        const double energy = box_sum(lap_sq) / r.area();
        (*sharpness)[k] = static_cast<float>(energy / (level * level));
    }
}

// make_shift_template, and for a point whose structure runs one way a template that moves only
// across it: its inverse matrix n n^T / strength (strength: the template's gradient energy along
// the normal n) leaves the shift along the structure where it starts.
ShiftTemplate make_point_template(const cv::Mat& f, cv::Rect region, int stride,
                                  cv::Point2d normal) {
    ShiftTemplate tpl = make_shift_template(f, region, stride);
    if (normal == cv::Point2d(0, 0) || tpl.w.empty() || !(tpl.t_energy > 0.0)) {
        return tpl;
    }
    double strength = 0.0;
    for (int y = 0; y < tpl.w.rows; ++y) {
        for (int x = 0; x < tpl.w.cols; ++x) {
            const double w = tpl.w.at<float>(y, x);
            if (w > 0.0) {
                const double g =
                    normal.x * tpl.wgx.at<float>(y, x) + normal.y * tpl.wgy.at<float>(y, x);
                strength += g * g / w;
            }
        }
    }
    tpl.usable = strength > 0.0;
    if (tpl.usable) {
        tpl.h_inv = cv::Matx22d(normal.x * normal.x, normal.x * normal.y, normal.x * normal.y,
                                normal.y * normal.y) *
                    (1.0 / strength);
    }
    return tpl;
}

// Point p's template, its anchor (where its structure lies) and its box under the window, on
// the reference f (CV_32F).
void point_template(const cv::Mat& f, const AlignmentPoint& p, int stride, const cv::Mat& hann,
                    ShiftTemplate* out, cv::Point2d* anchor_out, cv::Mat* windowed) {
    // The template samples every stride-th pixel from the corner: a whole number of them.
    ShiftTemplate tpl = make_point_template(
        f,
        cv::Rect(p.box.x, p.box.y, p.box.width / stride * stride, p.box.height / stride * stride),
        stride, p.normal);
    if (!tpl.usable && stride > 1) {
        tpl = make_point_template(f, p.box, 1, p.normal);  // clipped too narrow for the stride
    }
    cv::Point2d anchor = p.centre;
    if (tpl.usable) {
        double energy = 0.0;
        cv::Point2d moment(0, 0);
        for (int y = 0; y < tpl.w.rows; ++y) {
            for (int x = 0; x < tpl.w.cols; ++x) {
                const float w = tpl.w.at<float>(y, x);
                if (w <= 0.0f) {
                    continue;
                }
                const double e = (tpl.wgx.at<float>(y, x) * tpl.wgx.at<float>(y, x) +
                                  tpl.wgy.at<float>(y, x) * tpl.wgy.at<float>(y, x)) /
                                 w;
                energy += e;
                moment +=
                    e * cv::Point2d(tpl.region.x + tpl.stride * x, tpl.region.y + tpl.stride * y);
            }
        }
        if (energy > 0.0) {
            anchor = moment / energy;
        }
    }
    *anchor_out = anchor;
    *out = std::move(tpl);
    cv::multiply(f(p.box), hann, *windowed);
}

}  // namespace

int ApMeasure::failed() const {
    return static_cast<int>(std::count(ok.begin(), ok.end(), std::uint8_t{0}));
}

ApReference make_ap_reference(const cv::Mat& reference_grey, ApGrid grid) {
    ApReference ref;
    ref.grid = std::move(grid);
    const ApGrid& g = ref.grid;
    // A few pixels of seeing's bending on top of what the whole-frame warp left, growing with
    // the box: large boxes are chosen for large objects, which the seeing moves further.
    ref.search_radius = std::max(4.0, g.box / 4.0);
    if (g.points.empty() || reference_grey.empty()) {
        return ref;
    }
    const cv::Mat f = to_float(reference_grey);
    // Every second pixel of large boxes: they hold detail on a coarser scale, and the
    // refinement costs the square of the side.
    const int stride = std::max(1, (g.box + 31) / 32);
    // One window per box size, made before the points share them.
    std::map<std::pair<int, int>, cv::Mat> hann_of;
    for (const AlignmentPoint& p : g.points) {
        cv::Mat& hann = hann_of[{p.box.width, p.box.height}];
        if (hann.empty()) {
            cv::createHanningWindow(hann, p.box.size(), CV_32F);
        }
    }
    const size_t n = g.points.size();
    ref.anchor.resize(n);
    ref.templates.resize(n);
    ref.hann.resize(n);
    ref.windowed.resize(n);
    // Each point on its own: made on the job's thread while the lanes are idle, by OpenCV's
    // threads, and the same whatever their number.
    cv::parallel_for_(cv::Range(0, static_cast<int>(n)), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            const size_t k = static_cast<size_t>(i);
            const AlignmentPoint& p = g.points[k];
            ref.hann[k] = hann_of.at({p.box.width, p.box.height});
            point_template(f, p, stride, ref.hann[k], &ref.templates[k], &ref.anchor[k],
                           &ref.windowed[k]);
        }
    });
    return ref;
}

ApMeasure measure_alignment_points(const ApReference& ref, const cv::Mat& frame_grey,
                                   const cv::Matx33d& to_reference) {
    ApMeasure out;
    const ApGrid& grid = ref.grid;
    const size_t n = grid.points.size();
    out.shift.assign(n, cv::Point2f(0, 0));
    out.sharpness.assign(n, 0.0f);
    out.ok.assign(n, 0);
    if (n == 0 || frame_grey.empty() || ref.templates.size() != n || ref.anchor.size() != n) {
        return out;
    }
    CV_Assert(frame_grey.type() == CV_8UC1);
    const cv::Matx33d to_frame = to_reference.inv();

    for (size_t k = 0; k < n; ++k) {
        // Neighbours bend alike: start where the points already found above and to the left
        // lie, so a shift of several pixels is still reached without the coarse search.
        const int node = grid.points[k].node;
        const int i = node % grid.nodes.width;
        const int j = node / grid.nodes.width;
        cv::Point2d start(0, 0);
        int starts = 0;
        const int before[4][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
        for (const auto& b : before) {
            const int ni = i + b[0];
            const int nj = j + b[1];
            if (ni < 0 || nj < 0 || ni >= grid.nodes.width) {
                continue;
            }
            const int q = grid.point_at[static_cast<size_t>(nj * grid.nodes.width + ni)];
            if (q >= 0 && out.ok[static_cast<size_t>(q)]) {
                start += cv::Point2d(out.shift[static_cast<size_t>(q)]);
                ++starts;
            }
        }
        if (starts > 0) {
            start *= 1.0 / starts;
        }
        cv::Point2d d;
        if (point_shift(ref, k, frame_grey, to_reference, to_frame, start, &d)) {
            out.shift[k] = cv::Point2f(static_cast<float>(d.x), static_cast<float>(d.y));
            out.ok[k] = 1;
        } else {
            ++out.weak;
        }
    }
    check_plausibility(grid, &out);
    shifts_to_nodes(ref, &out);
    measure_sharpness(grid, frame_grey, to_reference, &out.sharpness);
    return out;
}

}  // namespace nightcomb
