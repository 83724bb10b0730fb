#include "stacking/local/LocalWarp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

namespace nightcomb {

namespace {

// Where pixel coordinate v (a column or a row) lies between nodes: the node before it, the node
// after it and the share of the latter. Past the last node the last node's value holds, so a grid
// that stops short of the frame's edge still covers it.
struct Between {
    int lo;
    int hi;
    float t;
};

Between between(int v, int spacing, int nodes) {
    const int i = v / spacing;
    if (i >= nodes - 1) {
        return {nodes - 1, nodes - 1, 0.0f};
    }
    return {i, i + 1, static_cast<float>(v - i * spacing) / static_cast<float>(spacing)};
}

// One row of node values (C floats per node, nodes.width of them, already blended between the
// two node rows around pixel row y) blended to the pixels x0..x1-1: out gets C floats per pixel.
// Walks node interval by node interval, a straight line within each (exactly the node's value on
// the node), so the inner loop is a plain multiply-add the compiler can vectorise.
template <int C>
void blend_row(const float* nodes_row, int nodes, int spacing, int x0, int x1, float* out) {
    int x = x0;
    while (x < x1) {
        const Between b = between(x, spacing, nodes);
        const float* a = nodes_row + b.lo * C;
        const float* c = nodes_row + b.hi * C;
        // The end of this node interval (or the row's end past the last node).
        const int end = b.lo == b.hi ? x1 : std::min(x1, (b.lo + 1) * spacing);
        const int start = b.lo * spacing;
        float* o = out + (x - x0) * C;
        const int first = x - start;
        const int count = end - x;
        for (int k = 0; k < C; ++k) {
            const float slope = (c[k] - a[k]) / static_cast<float>(spacing);
            const float base = a[k];
            for (int i = 0; i < count; ++i) {
                o[i * C + k] = base + slope * static_cast<float>(first + i);
            }
        }
        x = end;
    }
}

// The node values blended vertically to pixel row y: C floats per node column.
template <int C>
void blend_node_rows(const ApGrid& grid, const float* values, int y, float* row) {
    const Between b = between(y, grid.spacing, grid.nodes.height);
    const float* a = values + static_cast<size_t>(b.lo) * grid.nodes.width * C;
    const float* c = values + static_cast<size_t>(b.hi) * grid.nodes.width * C;
    for (int i = 0; i < grid.nodes.width * C; ++i) {
        row[i] = (1.0f - b.t) * a[i] + b.t * c[i];
    }
}

// The tent blend of node values over roi (C channels of float).
template <int C>
cv::Mat blend(const ApGrid& grid, const float* values, cv::Rect roi) {
    cv::Mat out(roi.size(), CV_32FC(C));
    std::vector<float> row(static_cast<size_t>(grid.nodes.width) * C);
    for (int y = 0; y < roi.height; ++y) {
        blend_node_rows<C>(grid, values, roi.y + y, row.data());
        blend_row<C>(row.data(), grid.nodes.width, grid.spacing, roi.x, roi.x + roi.width,
                     out.ptr<float>(y));
    }
    return out;
}

// The shifts between nodes follow a Catmull-Rom cubic through the four nearest nodes on each
// axis: the seeing's field curves between points a spacing apart, and a straight line between
// them misses it by several tenths of a pixel where a cubic misses by a tenth or two. At the
// grid's ends the end node is repeated. cubic_weights gives the four nodes' shares at t.
void cubic_weights(float t, float* c) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    c[0] = 0.5f * (-t + 2.0f * t2 - t3);
    c[1] = 0.5f * (2.0f - 5.0f * t2 + 3.0f * t3);
    c[2] = 0.5f * (t + 4.0f * t2 - 3.0f * t3);
    c[3] = 0.5f * (-t2 + t3);
}

// The four node indices around interval lo (lo - 1 .. lo + 2), clamped to the grid.
void cubic_nodes(int lo, int nodes, int* k) {
    for (int j = 0; j < 4; ++j) {
        k[j] = std::clamp(lo - 1 + j, 0, nodes - 1);
    }
}

// The node values blended vertically to pixel row y by the cubic: C floats per node column.
template <int C>
void cubic_node_rows(const ApGrid& grid, const float* values, int y, float* row) {
    const Between b = between(y, grid.spacing, grid.nodes.height);
    int k[4];
    cubic_nodes(b.lo, grid.nodes.height, k);
    float c[4];
    cubic_weights(b.t, c);
    const size_t stride = static_cast<size_t>(grid.nodes.width) * C;
    const float* r0 = values + k[0] * stride;
    const float* r1 = values + k[1] * stride;
    const float* r2 = values + k[2] * stride;
    const float* r3 = values + k[3] * stride;
    for (size_t i = 0; i < stride; ++i) {
        row[i] = c[0] * r0[i] + c[1] * r1[i] + c[2] * r2[i] + c[3] * r3[i];
    }
}

// One row of node values blended to the pixels x0..x1-1 by the cubic, C floats per pixel. The
// four shares depend only on the place within an interval: made once per row.
template <int C>
void cubic_row(const float* nodes_row, int nodes, int spacing, int x0, int x1, float* out) {
    std::vector<float> shares(static_cast<size_t>(spacing) * 4);
    for (int i = 0; i < spacing; ++i) {
        cubic_weights(static_cast<float>(i) / static_cast<float>(spacing), &shares[4 * i]);
    }
    int x = x0;
    while (x < x1) {
        const Between b = between(x, spacing, nodes);
        int k[4];
        cubic_nodes(b.lo, nodes, k);
        const float* p0 = nodes_row + k[0] * C;
        const float* p1 = nodes_row + k[1] * C;
        const float* p2 = nodes_row + k[2] * C;
        const float* p3 = nodes_row + k[3] * C;
        // Past the last node the share of the node before stays whole.
        const int end = b.lo == b.hi ? x1 : std::min(x1, (b.lo + 1) * spacing);
        const int start = b.lo == b.hi ? x : b.lo * spacing;
        for (; x < end; ++x) {
            const float* c = &shares[4 * (x - start)];
            float* o = out + (x - x0) * C;
            for (int ch = 0; ch < C; ++ch) {
                o[ch] = c[0] * p0[ch] + c[1] * p1[ch] + c[2] * p2[ch] + c[3] * p3[ch];
            }
        }
    }
}

bool usable(const ApGrid& grid) {
    return grid.spacing > 0 && grid.nodes.width > 0 && grid.nodes.height > 0 &&
           grid.frame.width > 0 && grid.frame.height > 0;
}

// The pixels (lo..hi along one axis) a node's tent reaches: it falls to zero at its neighbours,
// and the first and last nodes hold their value out to the frame's edges.
void tent_reach(int i, int nodes, int spacing, int pixels, int* lo, int* hi) {
    *lo = i == 0 ? 0 : (i - 1) * spacing + 1;
    *hi = i == nodes - 1 ? pixels - 1 : (i + 1) * spacing - 1;
    *lo = std::max(*lo, 0);
    *hi = std::min(*hi, pixels - 1);
}

// The bounding box of the pixels where some node with a positive weight reaches.
cv::Rect weighted_roi(const ApGrid& grid, const std::vector<float>& weights) {
    int x0 = grid.frame.width, y0 = grid.frame.height, x1 = -1, y1 = -1;
    const int n = std::min(grid.nodes.area(), static_cast<int>(weights.size()));
    for (int node = 0; node < n; ++node) {
        if (!(weights[static_cast<size_t>(node)] > 0.0f)) {
            continue;
        }
        int lo, hi;
        tent_reach(node % grid.nodes.width, grid.nodes.width, grid.spacing, grid.frame.width, &lo,
                   &hi);
        x0 = std::min(x0, lo);
        x1 = std::max(x1, hi);
        tent_reach(node / grid.nodes.width, grid.nodes.height, grid.spacing, grid.frame.height, &lo,
                   &hi);
        y0 = std::min(y0, lo);
        y1 = std::max(y1, hi);
    }
    if (x1 < x0 || y1 < y0) {
        return {};
    }
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

std::vector<float> padded(const std::vector<float>& values, size_t n) {
    std::vector<float> out(values.begin(), values.begin() + std::min(values.size(), n));
    out.resize(n, 0.0f);
    return out;
}

std::vector<float> flattened(const std::vector<cv::Point2f>& values, size_t n) {
    std::vector<float> out(2 * n, 0.0f);
    for (size_t i = 0; i < n && i < values.size(); ++i) {
        out[2 * i] = values[i].x;
        out[2 * i + 1] = values[i].y;
    }
    return out;
}

// Coordinates in remap's fixed-point map are made from 1/65536 px in 32-bit integers, which
// holds any position within COORD_LIMIT of the origin. A source position beyond it is far outside
// any frame, and clamping it there still reads the frame's border as it should.
constexpr double COORD_LIMIT = 16384.0;
std::int32_t fixed(double v) {
    // cvRound: one instruction, where std::lround is a library call per pixel.
    return static_cast<std::int32_t>(cvRound(std::clamp(v, -COORD_LIMIT, COORD_LIMIT) * 65536.0));
}

// A source position (sx, sy in 1/65536 px) into remap's fixed-point map: the whole pixel, and the
// 1/32 px fraction as an index into its interpolation table.
void put_fixed(std::int32_t sx, std::int32_t sy, short* xy, ushort* frac) {
    constexpr int DROP = 16 - cv::INTER_BITS;
    constexpr int HALF = 1 << (DROP - 1);
    constexpr int MASK = cv::INTER_TAB_SIZE - 1;
    const int ix = (sx + HALF) >> DROP;
    const int iy = (sy + HALF) >> DROP;
    xy[0] = static_cast<short>(ix >> cv::INTER_BITS);
    xy[1] = static_cast<short>(iy >> cv::INTER_BITS);
    *frac = static_cast<ushort>((iy & MASK) * cv::INTER_TAB_SIZE + (ix & MASK));
}

}  // namespace

void interpolate_refused(const ApGrid& grid, std::vector<cv::Point2f>* shifts,
                         std::vector<std::uint8_t>* has) {
    const int w = grid.nodes.width;
    const int h = grid.nodes.height;
    const size_t n = static_cast<size_t>(grid.nodes.area());
    if (shifts->size() < n || has->size() < n || grid.point_at.size() < n) {
        return;
    }
    // Only the shifts as found are leaned on, so an interpolated one never feeds another.
    const std::vector<std::uint8_t> found = *has;
    const std::vector<cv::Point2f> measured = *shifts;
    for (int node = 0; node < static_cast<int>(n); ++node) {
        if (grid.point_at[static_cast<size_t>(node)] < 0 || found[static_cast<size_t>(node)]) {
            continue;
        }
        const int i = node % w;
        const int j = node / w;
        double sx = 0.0, sy = 0.0, sw = 0.0;
        int count = 0;
        for (int r = 1; r < std::max(w, h) && count < 3; ++r) {
            // The ring at Chebyshev distance r.
            for (int jj = std::max(0, j - r); jj <= std::min(h - 1, j + r); ++jj) {
                for (int ii = std::max(0, i - r); ii <= std::min(w - 1, i + r); ++ii) {
                    const size_t other = static_cast<size_t>(jj * w + ii);
                    if (std::max(std::abs(ii - i), std::abs(jj - j)) != r || !found[other]) {
                        continue;
                    }
                    const double weight = 1.0 / ((ii - i) * (ii - i) + (jj - j) * (jj - j));
                    sx += weight * measured[other].x;
                    sy += weight * measured[other].y;
                    sw += weight;
                    ++count;
                }
            }
        }
        if (count > 0) {
            (*shifts)[static_cast<size_t>(node)] =
                cv::Point2f(static_cast<float>(sx / sw), static_cast<float>(sy / sw));
            (*has)[static_cast<size_t>(node)] = 1;
        }
    }
}

std::vector<cv::Point2f> fill_node_shifts(const ApGrid& grid,
                                          const std::vector<cv::Point2f>& shifts,
                                          const std::vector<std::uint8_t>& has) {
    const int w = grid.nodes.width;
    const int h = grid.nodes.height;
    const size_t n = static_cast<size_t>(grid.nodes.area());
    const auto found = [&](int node) {
        return static_cast<size_t>(node) < has.size() && has[static_cast<size_t>(node)] != 0 &&
               static_cast<size_t>(node) < shifts.size();
    };
    std::vector<cv::Point2f> out(n);
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            const int node = j * w + i;
            if (found(node)) {
                out[static_cast<size_t>(node)] = shifts[static_cast<size_t>(node)];
                continue;
            }
            // A node without its own shift leans on its neighbours' so the bend runs on smoothly
            // past a failed point or the object's edge, instead of snapping back to zero.
            double sx = 0.0, sy = 0.0;
            int count = 0;
            for (int jj = std::max(0, j - 2); jj <= std::min(h - 1, j + 2); ++jj) {
                for (int ii = std::max(0, i - 2); ii <= std::min(w - 1, i + 2); ++ii) {
                    const int other = jj * w + ii;
                    if (found(other)) {
                        sx += shifts[static_cast<size_t>(other)].x;
                        sy += shifts[static_cast<size_t>(other)].y;
                        ++count;
                    }
                }
            }
            if (count > 0) {
                out[static_cast<size_t>(node)] =
                    cv::Point2f(static_cast<float>(sx / count), static_cast<float>(sy / count));
            }
        }
    }
    return out;
}

cv::Mat node_field(const ApGrid& grid, const std::vector<cv::Point2f>& node_values) {
    if (!usable(grid)) {
        return cv::Mat::zeros(grid.frame, CV_32FC2);
    }
    const std::vector<float> v = flattened(node_values, static_cast<size_t>(grid.nodes.area()));
    cv::Mat out(grid.frame, CV_32FC2);
    std::vector<float> row(static_cast<size_t>(grid.nodes.width) * 2);
    for (int y = 0; y < out.rows; ++y) {
        cubic_node_rows<2>(grid, v.data(), y, row.data());
        cubic_row<2>(row.data(), grid.nodes.width, grid.spacing, 0, out.cols, out.ptr<float>(y));
    }
    return out;
}

cv::Mat node_weight_image(const ApGrid& grid, const std::vector<float>& node_values) {
    if (!usable(grid)) {
        return cv::Mat::zeros(grid.frame, CV_32F);
    }
    const std::vector<float> v = padded(node_values, static_cast<size_t>(grid.nodes.area()));
    return blend<1>(grid, v.data(), cv::Rect(cv::Point(), grid.frame));
}

cv::Mat point_coverage(const ApGrid& grid) {
    std::vector<float> ones(static_cast<size_t>(std::max(0, grid.nodes.area())), 0.0f);
    for (size_t node = 0; node < ones.size() && node < grid.point_at.size(); ++node) {
        ones[node] = grid.point_at[node] >= 0 ? 1.0f : 0.0f;
    }
    return node_weight_image(grid, ones);
}

LocalPatch warp_locally(const cv::Mat& frame, const cv::Matx33d& to_reference, const ApGrid& grid,
                        const std::vector<cv::Point2f>& node_shifts,
                        const std::vector<float>& node_weights, Resampling kernel) {
    LocalPatch patch;
    if (frame.empty() || !usable(grid)) {
        return patch;
    }
    const size_t n = static_cast<size_t>(grid.nodes.area());
    const std::vector<float> weights = padded(node_weights, n);
    const cv::Rect roi = weighted_roi(grid, weights);
    if (roi.empty()) {
        return patch;
    }
    const double det = cv::determinant(to_reference);
    if (!std::isfinite(det) || std::abs(det) < 1e-12) {
        return patch;
    }
    const cv::Matx33d inv = to_reference.inv();
    const bool affine = inv(2, 0) == 0.0 && inv(2, 1) == 0.0 && inv(2, 2) != 0.0;

    const std::vector<float> shifts = flattened(node_shifts, n);
    std::vector<float> node_row(2 * static_cast<size_t>(grid.nodes.width));
    std::vector<float> d(2 * static_cast<size_t>(roi.width));
    // The map in remap's own fixed-point form (whole pixel, and the 1/32 px fraction as an index
    // into its interpolation table), written directly: remap would otherwise convert float maps
    // block by block. Made and used a band of rows at a time, so the maps stay in the cache and
    // no frame-sized buffer is allocated (and faulted in) beyond the patch itself.
    constexpr int BAND = 32;
    patch.image.create(roi.size(), frame.type());
    cv::Mat whole(std::min(BAND, roi.height), roi.width, CV_16SC2);
    cv::Mat fraction(whole.size(), CV_16UC1);
    const double s = 1.0 / inv(2, 2);
    const double a = inv(0, 0) * s, b = inv(0, 1) * s, c = inv(0, 2) * s;
    const double e = inv(1, 0) * s, f = inv(1, 1) * s, g = inv(1, 2) * s;
    for (int band = 0; band < roi.height; band += BAND) {
        const int rows = std::min(BAND, roi.height - band);
        for (int r = 0; r < rows; ++r) {
            const int py = roi.y + band + r;
            cubic_node_rows<2>(grid, shifts.data(), py, node_row.data());
            cubic_row<2>(node_row.data(), grid.nodes.width, grid.spacing, roi.x, roi.x + roi.width,
                         d.data());
            short* xy = whole.ptr<short>(r);
            ushort* frac = fraction.ptr<ushort>(r);
            for (int x = 0; x < roi.width; ++x) {
                const double qx = roi.x + x - d[2 * x];
                const double qy = py - static_cast<double>(d[2 * x + 1]);
                double sx;
                double sy;
                if (affine) {
                    sx = a * qx + b * qy + c;
                    sy = e * qx + f * qy + g;
                } else {
                    const double w = inv(2, 0) * qx + inv(2, 1) * qy + inv(2, 2);
                    // Beyond the homography's horizon: far outside the frame, read from its
                    // border.
                    const bool beyond = std::abs(w) < 1e-12;
                    sx = beyond ? -COORD_LIMIT : (inv(0, 0) * qx + inv(0, 1) * qy + inv(0, 2)) / w;
                    sy = beyond ? -COORD_LIMIT : (inv(1, 0) * qx + inv(1, 1) * qy + inv(1, 2)) / w;
                }
                put_fixed(fixed(sx), fixed(sy), xy + 2 * x, frac + x);
            }
        }
        // remap writes into the patch's rows in place: the header has their size and type.
        cv::Mat out = patch.image.rowRange(band, band + rows);
        cv::remap(frame, out, whole.rowRange(0, rows), fraction.rowRange(0, rows),
                  cv_interpolation(kernel), cv::BORDER_REPLICATE);
        CV_DbgAssert(out.data == patch.image.ptr(band));
    }
    patch.weight = blend<1>(grid, weights.data(), roi);
    patch.roi = roi;
    return patch;
}

}  // namespace nightcomb
