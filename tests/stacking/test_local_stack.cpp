// Alignment patch by patch after the shifts are measured: each point's choice of frames, the
// smooth warp through the node shifts, and the blended stack, against synthetic truth. The grids
// are made here, so these tests do not depend on where the points would be placed.

#include "fixtures/LocalDistortion.h"
#include "fixtures/Seeing.h"
#include "fixtures/SurfaceScene.h"
#include "stacking/combining/Accumulators.h"
#include "stacking/local/ApTable.h"
#include "stacking/local/LocalAccumulator.h"
#include "stacking/local/LocalWarp.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <vector>

using namespace nightcomb;
using namespace nightcomb::synthetic;

namespace {

const cv::Size kSize(320, 240);

// A grid over the whole frame with nodes `spacing` apart (the last ones at or past the frame's
// edge) and a point on every node `has_point` accepts.
ApGrid make_grid(cv::Size frame, int spacing, const std::function<bool(int, int)>& has_point) {
    ApGrid grid;
    grid.frame = frame;
    grid.spacing = spacing;
    grid.box = 2 * spacing;
    grid.nodes = cv::Size((frame.width + spacing - 2) / spacing + 1,
                          (frame.height + spacing - 2) / spacing + 1);
    grid.point_at.assign(static_cast<size_t>(grid.nodes.area()), -1);
    for (int j = 0; j < grid.nodes.height; ++j) {
        for (int i = 0; i < grid.nodes.width; ++i) {
            if (!has_point(i, j)) {
                continue;
            }
            AlignmentPoint p;
            p.node = j * grid.nodes.width + i;
            p.centre = grid.node_position(p.node);
            p.box = cv::Rect(i * spacing - spacing, j * spacing - spacing, grid.box, grid.box) &
                    cv::Rect(cv::Point(), frame);
            grid.point_at[static_cast<size_t>(p.node)] = static_cast<int>(grid.points.size());
            grid.points.push_back(p);
        }
    }
    return grid;
}

ApGrid full_grid(cv::Size frame, int spacing) {
    return make_grid(frame, spacing, [](int, int) { return true; });
}

ApMeasure measure_of(int points, cv::Point2f shift = {}, float sharpness = 1.0f) {
    ApMeasure m;
    m.shift.assign(static_cast<size_t>(points), shift);
    m.sharpness.assign(static_cast<size_t>(points), sharpness);
    m.ok.assign(static_cast<size_t>(points), 1);
    return m;
}

cv::Matx33d translation(double x, double y) {
    return {1, 0, x, 0, 1, y, 0, 0, 1};
}

cv::Matx33d rotation_about(cv::Point2d c, double deg, double tx, double ty) {
    const double a = deg * CV_PI / 180.0;
    const double ca = std::cos(a), sa = std::sin(a);
    return translation(c.x + tx, c.y + ty) * cv::Matx33d(ca, -sa, 0, sa, ca, 0, 0, 0, 1) *
           translation(-c.x, -c.y);
}

cv::Mat to_8u(const cv::Mat& scene) {
    cv::Mat out;
    scene.convertTo(out, CV_8UC3);
    return out;
}

// The whole-frame average stack, as the job makes it today: each frame warped bilinearly with a
// black border and folded into the running average.
cv::Mat global_stack(const std::vector<cv::Mat>& frames, const std::vector<cv::Matx33d>& warps) {
    cv::Mat acc;
    for (size_t k = 0; k < frames.size(); ++k) {
        cv::Mat warped;
        cv::warpAffine(frames[k], warped, cv::Mat(warps[k]).rowRange(0, 2), frames[k].size());
        if (acc.empty()) {
            warped.convertTo(acc, CV_64FC3);
        } else {
            accumulate_average(acc, warped, static_cast<int>(k) + 1);
        }
    }
    return acc;
}

// The local stack through the whole chain: table, selection, node shifts and weights, warp,
// accumulation, blend with the global stack.
cv::Mat local_stack(const ApGrid& grid, ApTable& table, int percent,
                    const std::vector<cv::Mat>& frames, const std::vector<cv::Matx33d>& warps,
                    const cv::Mat& global) {
    table.center_shifts();
    table.select(percent, static_cast<int>(frames.size()));
    LocalAccumulator acc(grid.frame);
    for (int f = 0; f < static_cast<int>(frames.size()); ++f) {
        if (!table.any_selected(f)) {
            continue;
        }
        std::vector<std::uint8_t> has;
        const std::vector<cv::Point2f> shifts = table.node_shifts(grid, f, &has);
        acc.add(warp_locally(frames[static_cast<size_t>(f)], warps[static_cast<size_t>(f)], grid,
                             fill_node_shifts(grid, shifts, has), table.node_weights(grid, f)));
    }
    return acc.finish(global, point_coverage(grid));
}

cv::Mat grey64(const cv::Mat& bgr64) {
    std::vector<cv::Mat> c;
    cv::split(bgr64, c);
    return (c[0] + c[1] + c[2]) / 3.0;
}

double rms(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::subtract(a, b, d, cv::noArray(), CV_64F);
    return std::sqrt(d.dot(d) / static_cast<double>(d.total() * d.channels()));
}

}  // namespace

// ---- ApTable ----------------------------------------------------------------------------------

// Shifts survive the 1/256 px storage to half a step, and a broken measurement far beyond any
// seeing is clamped instead of wrapping round.
TEST(ApTable, StoresShiftsTo256thsOfAPixelAndClampsTheRange) {
    struct Case {
        std::string name;
        cv::Point2f in;
        cv::Point2f out;
        float tolerance;
    };
    const std::vector<Case> cases = {
        {"zero", {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f},
        {"whole steps", {2.5f, -1.25f}, {2.5f, -1.25f}, 0.0f},
        {"fractions", {0.3f, -1.27f}, {0.3f, -1.27f}, 0.5f / 256.0f},
        {"beyond the top", {200.0f, 5.0f}, {32767.0f / 256.0f, 5.0f}, 0.0f},
        {"beyond the bottom", {1.0f, -300.0f}, {1.0f, -128.0f}, 0.0f},
    };
    ApTable table(static_cast<int>(cases.size()), 1);
    for (size_t k = 0; k < cases.size(); ++k) {
        ASSERT_TRUE(table.store(static_cast<int>(k), measure_of(1, cases[k].in)));
    }
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const cv::Point2f s = table.shift(static_cast<int>(k), 0);
        EXPECT_NEAR(s.x, cases[k].out.x, cases[k].tolerance);
        EXPECT_NEAR(s.y, cases[k].out.y, cases[k].tolerance);
        EXPECT_TRUE(table.ok(static_cast<int>(k), 0));
    }
}

// A frame whose points mostly failed keeps none of them; half failed is not "mostly".
TEST(ApTable, FrameWithMostPointsFailedKeepsNone) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> ok;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"all found", {1, 1, 1, 1}, true},
        {"half failed", {1, 0, 1, 0}, true},
        {"three of four failed", {0, 0, 1, 0}, false},
        {"three of five failed", {1, 0, 1, 0, 0}, false},
        {"two of five failed", {1, 0, 1, 0, 1}, true},
        {"all failed", {0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.ok.size());
        ApTable table(2, n);
        ApMeasure m = measure_of(n, {1.0f, 2.0f}, 3.0f);
        m.ok = c.ok;
        EXPECT_EQ(table.store(0, m), c.kept);
        for (int p = 0; p < n; ++p) {
            EXPECT_EQ(table.ok(0, p), c.kept && c.ok[static_cast<size_t>(p)] != 0) << p;
            // Frame 1 was never stored: failed everywhere.
            EXPECT_FALSE(table.ok(1, p));
        }
        table.select(100, 2);
        EXPECT_EQ(table.any_selected(0), c.kept);
        EXPECT_FALSE(table.any_selected(1));
    }
}

// Each point's shifts lose their mean over the frames where they were found; a failed frame's
// (zero) shift does not pull the mean, and a point found nowhere keeps its shifts.
TEST(ApTable, CenterShiftsTakesEachPointsMeanOverItsFoundFrames) {
    ApTable table(3, 3);
    ApMeasure a = measure_of(3);
    a.shift = {{1.0f, 2.0f}, {-4.0f, 0.5f}, {0, 0}};
    a.ok = {1, 1, 0};
    ApMeasure b = measure_of(3);
    b.shift = {{3.0f, -2.0f}, {9.0f, 9.0f}, {0, 0}};
    b.ok = {1, 0, 0};  // mostly failed: not kept
    ApMeasure c = measure_of(3);
    c.shift = {{2.0f, 3.0f}, {-2.0f, 1.5f}, {0, 0}};
    c.ok = {1, 1, 0};
    ASSERT_TRUE(table.store(0, a));
    ASSERT_FALSE(table.store(1, b));
    ASSERT_TRUE(table.store(2, c));
    table.center_shifts();
    EXPECT_EQ(table.shift(0, 0), cv::Point2f(-0.5f, -0.5f));
    EXPECT_EQ(table.shift(2, 0), cv::Point2f(0.5f, 0.5f));
    EXPECT_EQ(table.shift(0, 1), cv::Point2f(-1.0f, -0.5f));
    EXPECT_EQ(table.shift(2, 1), cv::Point2f(1.0f, 0.5f));
    EXPECT_EQ(table.shift(0, 2), cv::Point2f(0.0f, 0.0f));
    // Running it again changes nothing: the mean is taken of the stored shifts.
    table.center_shifts();
    EXPECT_EQ(table.shift(2, 1), cv::Point2f(1.0f, 0.5f));
}

// Each point keeps its own sharpest frames among those where it was found.
TEST(ApTable, EachPointSelectsItsOwnSharpestFrames) {
    struct Case {
        std::string name;
        int percent;
        int readable;
        std::vector<float> sharpness;  // one point, per frame
        std::vector<std::uint8_t> ok;
        std::set<int> selected;
    };
    const std::vector<Case> cases = {
        {"sharpest first", 40, 5, {1, 5, 2, 4, 3}, {1, 1, 1, 1, 1}, {1, 3}},
        {"ties to the earlier frame", 40, 5, {1, 3, 3, 3, 2}, {1, 1, 1, 1, 1}, {1, 2}},
        {"failed frames never chosen", 40, 5, {5, 4, 3, 2, 1}, {0, 1, 1, 1, 1}, {1, 2}},
        {"at most the found frames", 100, 5, {1, 2, 3, 4, 5}, {1, 0, 1, 0, 1}, {0, 2, 4}},
        {"counted on the readable frames", 30, 10, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}, {2, 3, 4}},
        {"at least one", 1, 5, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}, {4}},
        {"none found", 100, 5, {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}, {}},
        {"unmeasurable sharpness last", 40, 5, {NAN, 1, 2, NAN, 0}, {1, 1, 1, 1, 1}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = static_cast<int>(c.sharpness.size());
        // The second point ranks the frames the other way round: choices are per point.
        ApTable table(frames, 2);
        for (int f = 0; f < frames; ++f) {
            ApMeasure m = measure_of(2);
            m.sharpness = {c.sharpness[static_cast<size_t>(f)], static_cast<float>(-f)};
            m.ok = {c.ok[static_cast<size_t>(f)], 1};
            table.store(f, m);
        }
        // A first selection must not leave marks behind.
        table.select(100, frames);
        table.select(c.percent, c.readable);
        std::set<int> chosen;
        for (int f = 0; f < frames; ++f) {
            if (table.selected(f, 0)) {
                chosen.insert(f);
            }
            EXPECT_EQ(table.any_selected(f), table.selected(f, 0) || table.selected(f, 1));
        }
        EXPECT_EQ(chosen, c.selected);
        EXPECT_EQ(table.selected_count(0), static_cast<int>(c.selected.size()));
        EXPECT_TRUE(table.selected(0, 1));
    }
}

// The table's values land on the nodes of their points; the weights of one point's frames add
// up to one.
TEST(ApTable, NodeShiftsAndWeightsFollowThePoints) {
    // Points on nodes (1, 0) and (1, 1) of a 4 x 3 grid.
    const ApGrid grid = make_grid(
        {48, 24}, 16, [](int i, int j) { return (i == 1 && j == 0) || (i == 1 && j == 1); });
    ASSERT_EQ(grid.nodes, cv::Size(4, 3));
    ASSERT_EQ(grid.points.size(), 2u);
    ApTable table(3, 2);
    for (int f = 0; f < 3; ++f) {
        ApMeasure m = measure_of(2);
        m.shift = {{static_cast<float>(f), 0.0f}, {0.0f, static_cast<float>(2 * f)}};
        m.sharpness = {static_cast<float>(f), static_cast<float>(-f)};
        m.ok = {1, static_cast<std::uint8_t>(f == 1 ? 0 : 1)};
        table.store(f, m);
    }
    table.center_shifts();
    table.select(67, 3);  // two frames per point
    std::vector<std::uint8_t> has;
    const std::vector<cv::Point2f> s = table.node_shifts(grid, 2, &has);
    ASSERT_EQ(s.size(), 12u);
    const int n0 = grid.points[0].node, n1 = grid.points[1].node;
    EXPECT_EQ(s[static_cast<size_t>(n0)], cv::Point2f(1.0f, 0.0f));  // 2 - mean(0, 1, 2)
    EXPECT_EQ(s[static_cast<size_t>(n1)], cv::Point2f(0.0f, 2.0f));  // 4 - mean(0, 4)
    for (size_t k = 0; k < has.size(); ++k) {
        EXPECT_EQ(has[k], static_cast<int>(k) == n0 || static_cast<int>(k) == n1) << k;
    }
    table.node_shifts(grid, 1, &has);
    EXPECT_EQ(has[static_cast<size_t>(n0)], 1);
    EXPECT_EQ(has[static_cast<size_t>(n1)], 0);

    // Point 0 keeps frames 2 and 1, point 1 (found in 0 and 2, sharper early) frames 0 and 2.
    const std::vector<std::vector<float>> expected = {{0.0f, 0.5f}, {0.5f, 0.0f}, {0.5f, 0.5f}};
    for (int f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        const std::vector<float> w = table.node_weights(grid, f);
        ASSERT_EQ(w.size(), 12u);
        for (size_t k = 0; k < w.size(); ++k) {
            const float want = static_cast<int>(k) == n0   ? expected[static_cast<size_t>(f)][0]
                               : static_cast<int>(k) == n1 ? expected[static_cast<size_t>(f)][1]
                                                           : 0.0f;
            EXPECT_EQ(w[k], want) << k;
        }
    }
}

// The bending beyond a whole-frame fit is told from the shifts' own noise: per frame a smooth
// field shared by neighbouring points, or independent noise, or a turn of the whole frame (which a
// whole-frame registration follows); only the first helps, and the kept bending is shrunk to the
// share of it above the noise.
TEST(ApTable, BendingIsToldFromNoiseAndFromWholeFrameMotion) {
    const ApGrid grid = full_grid({320, 240}, 16);
    const int points = static_cast<int>(grid.points.size());
    const int frames = 30;
    struct Case {
        std::string name;
        double bend_px;   // amplitude of a smooth field, different per frame
        double noise_px;  // each point's own noise
        double turn;      // a turn per frame, radians about the middle
        bool helps;
    };
    const std::vector<Case> cases = {
        {"noise only", 0.0, 0.15, 0.0, false},
        {"turning, no bending", 0.0, 0.1, 0.002, false},
        {"bent", 0.8, 0.15, 0.0, true},
        {"bent and turning", 0.8, 0.15, 0.002, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::RNG rng(7);
        ApTable table(frames, points);
        for (int f = 0; f < frames; ++f) {
            ApMeasure m;
            m.sharpness.assign(static_cast<size_t>(points), 1.0f);
            m.ok.assign(static_cast<size_t>(points), 1);
            const double phase = rng.uniform(0.0, 2.0 * CV_PI);
            const double angle = c.turn * (f - frames / 2);
            for (const AlignmentPoint& p : grid.points) {
                const cv::Point2d q = p.centre - cv::Point2d(160, 120);
                // A field 192 px across: neighbouring points 16 px apart share most of it.
                const double bx = c.bend_px * std::sin(2 * CV_PI * p.centre.x / 192.0 + phase);
                const double by = c.bend_px * std::cos(2 * CV_PI * p.centre.y / 192.0 + phase);
                m.shift.push_back(
                    cv::Point2f(static_cast<float>(bx - angle * q.y + rng.gaussian(c.noise_px)),
                                static_cast<float>(by + angle * q.x + rng.gaussian(c.noise_px))));
            }
            table.store(f, m);
        }
        table.center_shifts();
        const BendingEstimate e = table.estimate_bending(grid);
        EXPECT_EQ(e.helps(), c.helps) << "bending " << e.bending << ", noise " << e.noise;
        if (c.helps) {
            EXPECT_GT(e.gain(), 0.7);
        } else {
            EXPECT_NEAR(std::sqrt(e.noise), c.noise_px, 0.03);
            EXPECT_LT(e.gain(), 0.25);
        }
        // Kept with the gain, a frame's shifts stay on its whole-frame fit where it bends little.
        table.keep_bending(e.gain());
        double spread = 0.0;
        for (int p = 0; p < points; ++p) {
            const cv::Point2f d = table.shift(3, p) - table.shift(3, 0);
            spread += d.dot(d);
        }
        if (!c.helps && c.turn == 0.0) {
            EXPECT_LT(std::sqrt(spread / points), 0.1);
        }
    }
}

// ---- LocalWarp -------------------------------------------------------------------------------

// A node without its own shift takes the mean of the found ones within two nodes, else none.
TEST(LocalWarp, FillNodeShiftsLeansOnFoundNeighbours) {
    const ApGrid grid = full_grid({96, 16}, 16);  // 7 x 2 nodes
    ASSERT_EQ(grid.nodes, cv::Size(7, 2));
    std::vector<cv::Point2f> shifts(14, cv::Point2f(99.0f, 99.0f));  // must not leak through
    std::vector<std::uint8_t> has(14, 0);
    shifts[0] = {1.0f, -1.0f};
    has[0] = 1;
    shifts[8] = {3.0f, 1.0f};  // node (1, 1)
    has[8] = 1;
    const std::vector<cv::Point2f> out = fill_node_shifts(grid, shifts, has);
    struct Case {
        int node;
        cv::Point2f want;
    };
    const std::vector<Case> cases = {
        {0, {1.0f, -1.0f}},  // found: as it is
        {8, {3.0f, 1.0f}},   // found: as it is
        {1, {2.0f, 0.0f}},   // both within reach
        {3, {3.0f, 1.0f}},   // node (3, 0): only (1, 1) within two nodes
        {9, {2.0f, 0.0f}},   // node (2, 1): both
        {4, {0.0f, 0.0f}},   // node (4, 0): none within two nodes
        {13, {0.0f, 0.0f}},  // far corner
    };
    for (const Case& c : cases) {
        EXPECT_EQ(out[static_cast<size_t>(c.node)], c.want) << "node " << c.node;
    }
}

// A point refused in one frame takes its found neighbours' shift, weighted by their closeness and
// from further out when none is near; regression: it used to keep the whole-frame alignment's
// zero when no found point lay within two nodes.
TEST(LocalWarp, RefusedPointTakesItsNeighboursInterpolatedShift) {
    const ApGrid grid = full_grid({96, 16}, 16);  // 7 x 2 nodes, a point on each
    ASSERT_EQ(grid.nodes, cv::Size(7, 2));
    struct Case {
        std::string name;
        std::vector<int> found;  // nodes found; the others refused
        int node;                // a refused node
        cv::Point2f want;
    };
    // Found shifts: node k has (k, -k).
    const std::vector<Case> cases = {
        // 0, 2 and 8 one node away, 7 and 9 on the diagonal: (2 + 8 + (7 + 9) / 2) / 4.
        {"ring of found neighbours", {0, 2, 7, 8, 9, 10, 11, 12, 13}, 1, {4.5f, -4.5f}},
        // (6, 1) one node away, (0, 0) six: 13 * 1 + 0 / 36 over 1 + 1 / 36.
        {"only far ones", {0, 13}, 6, {13.0f * 36.0f / 37.0f, -13.0f * 36.0f / 37.0f}},
        {"a lone found point", {13}, 0, {13.0f, -13.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Point2f> shifts(14, cv::Point2f(0.0f, 0.0f));
        std::vector<std::uint8_t> has(14, 0);
        for (int k : c.found) {
            shifts[static_cast<size_t>(k)] = {static_cast<float>(k), -static_cast<float>(k)};
            has[static_cast<size_t>(k)] = 1;
        }
        interpolate_refused(grid, &shifts, &has);
        for (int k = 0; k < 14; ++k) {
            EXPECT_EQ(has[static_cast<size_t>(k)], 1) << "node " << k;  // every point has one
        }
        for (int k : c.found) {
            EXPECT_EQ(shifts[static_cast<size_t>(k)],
                      cv::Point2f(static_cast<float>(k), -static_cast<float>(k)));
        }
        EXPECT_NEAR(shifts[static_cast<size_t>(c.node)].x, c.want.x, 1e-4);
        EXPECT_NEAR(shifts[static_cast<size_t>(c.node)].y, c.want.y, 1e-4);
    }
    // Nothing found in the frame: nothing to lean on, the nodes stay without a shift.
    std::vector<cv::Point2f> none(14, cv::Point2f(5.0f, 5.0f));
    std::vector<std::uint8_t> has(14, 0);
    interpolate_refused(grid, &none, &has);
    EXPECT_EQ(std::count(has.begin(), has.end(), 1), 0);
}

// The shift at a pixel is the Catmull-Rom cubic through the four nearest nodes on each axis (the
// end nodes repeated past the grid), and the weight the bilinear mix of the four around it; node
// (i, j) sits on pixel (i, j) * spacing exactly (no half-pixel offset as in cv::resize).
TEST(LocalWarp, NodeFieldIsTheCubicAndWeightsTheTentsOfTheNodesAround) {
    const auto cubic = [](double t, double* c) {
        c[0] = 0.5 * (-t + 2 * t * t - t * t * t);
        c[1] = 0.5 * (2 - 5 * t * t + 3 * t * t * t);
        c[2] = 0.5 * (t + 4 * t * t - 3 * t * t * t);
        c[3] = 0.5 * (-t * t + t * t * t);
    };
    for (const int spacing : {12, 16, 25}) {
        SCOPED_TRACE(spacing);
        const ApGrid grid = full_grid({101, 77}, spacing);
        cv::RNG rng(spacing);
        std::vector<cv::Point2f> v(static_cast<size_t>(grid.nodes.area()));
        std::vector<float> w(v.size());
        for (size_t k = 0; k < v.size(); ++k) {
            v[k] = {rng.uniform(-3.0f, 3.0f), rng.uniform(-3.0f, 3.0f)};
            w[k] = rng.uniform(0.0f, 1.0f);
        }
        const cv::Mat field = node_field(grid, v);
        const cv::Mat weight = node_weight_image(grid, w);
        ASSERT_EQ(field.type(), CV_32FC2);
        ASSERT_EQ(weight.type(), CV_32F);
        ASSERT_EQ(field.size(), grid.frame);
        ASSERT_EQ(weight.size(), grid.frame);
        const auto at = [&](int ii, int jj) {
            ii = std::clamp(ii, 0, grid.nodes.width - 1);
            jj = std::clamp(jj, 0, grid.nodes.height - 1);
            return static_cast<size_t>(jj) * grid.nodes.width + ii;
        };
        double worst = 0.0;
        for (int y = 0; y < grid.frame.height; ++y) {
            for (int x = 0; x < grid.frame.width; ++x) {
                const int i = x / spacing, j = y / spacing;
                const double tx = static_cast<double>(x) / spacing - i;
                const double ty = static_cast<double>(y) / spacing - j;
                double cx[4], cy[4];
                cubic(tx, cx);
                cubic(ty, cy);
                double fx = 0.0, fy = 0.0;
                for (int b = 0; b < 4; ++b) {
                    for (int a = 0; a < 4; ++a) {
                        const cv::Point2f& n = v[at(i - 1 + a, j - 1 + b)];
                        fx += cx[a] * cy[b] * n.x;
                        fy += cx[a] * cy[b] * n.y;
                    }
                }
                const double c00 = (1 - tx) * (1 - ty), c10 = tx * (1 - ty);
                const double c01 = (1 - tx) * ty, c11 = tx * ty;
                const double fw = c00 * w[at(i, j)] + c10 * w[at(i + 1, j)] +
                                  c01 * w[at(i, j + 1)] + c11 * w[at(i + 1, j + 1)];
                const cv::Vec2f got = field.at<cv::Vec2f>(y, x);
                worst = std::max({worst, std::abs(got[0] - fx), std::abs(got[1] - fy),
                                  std::abs(weight.at<float>(y, x) - fw)});
                if (x % spacing == 0 && y % spacing == 0) {
                    // On a node: that node's value.
                    EXPECT_NEAR(got[0], v[at(i, j)].x, 1e-5);
                    EXPECT_NEAR(got[1], v[at(i, j)].y, 1e-5);
                }
            }
        }
        EXPECT_LT(worst, 1e-4);
    }
}

// The coverage is one among the points and falls to zero one spacing beyond the outermost.
TEST(LocalWarp, PointCoverageFallsToZeroOneSpacingBeyondThePoints) {
    // Points on nodes (2..4, 2..3) of a 16 px grid.
    const ApGrid grid =
        make_grid(kSize, 16, [](int i, int j) { return i >= 2 && i <= 4 && j >= 2 && j <= 3; });
    const cv::Mat c = point_coverage(grid);
    ASSERT_EQ(c.type(), CV_32F);
    struct Case {
        cv::Point p;
        float want;
    };
    const std::vector<Case> cases = {{{32, 32}, 1.0f},  {{50, 40}, 1.0f}, {{64, 48}, 1.0f},
                                     {{24, 40}, 0.5f},  {{72, 40}, 0.5f}, {{40, 60}, 0.25f},
                                     {{16, 40}, 0.0f},  {{80, 40}, 0.0f}, {{48, 64}, 0.0f},
                                     {{200, 200}, 0.0f}};
    for (const Case& k : cases) {
        EXPECT_FLOAT_EQ(c.at<float>(k.p), k.want) << k.p;
    }
    cv::Mat positive = c > 0.0f;
    EXPECT_EQ(cv::boundingRect(positive), cv::Rect(17, 17, 63, 47));
    EXPECT_EQ(
        cv::countNonZero(point_coverage(make_grid(kSize, 16, [](int, int) { return false; }))), 0);
}

// The patch covers exactly where the frame has weight, with the weights of the tents there.
TEST(LocalWarp, PatchCoversExactlyWhereTheFrameHasWeight) {
    const ApGrid grid = full_grid(kSize, 16);  // 21 x 16 nodes, the last beyond the frame
    ASSERT_EQ(grid.nodes, cv::Size(21, 16));
    const cv::Mat frame = to_8u(SurfaceScene(kSize, 3).view(cv::Matx33d::eye()));
    struct Case {
        std::string name;
        std::vector<int> nodes;  // with weight 0.5
    };
    const std::vector<Case> cases = {
        {"one inside", {5 * 21 + 7}},
        {"top left corner", {0}},
        {"bottom right corner", {21 * 16 - 1}},
        {"two apart", {2 * 21 + 2, 9 * 21 + 15}},
        {"none", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> w(static_cast<size_t>(grid.nodes.area()), 0.0f);
        for (const int n : c.nodes) {
            w[static_cast<size_t>(n)] = 0.5f;
        }
        const std::vector<cv::Point2f> shifts(w.size(), cv::Point2f(0.7f, -0.3f));
        const LocalPatch patch = warp_locally(frame, cv::Matx33d::eye(), grid, shifts, w);
        const cv::Mat full = node_weight_image(grid, w);
        const cv::Mat positive = full > 0.0f;
        EXPECT_EQ(patch.roi, cv::boundingRect(positive));
        if (c.nodes.empty()) {
            EXPECT_TRUE(patch.roi.empty());
            continue;
        }
        ASSERT_EQ(patch.image.type(), CV_8UC3);
        ASSERT_EQ(patch.image.size(), patch.roi.size());
        ASSERT_EQ(patch.weight.type(), CV_32F);
        EXPECT_EQ(cv::norm(patch.weight, full(patch.roi), cv::NORM_INF), 0.0);
    }
}

// Without shifts, the local warp is the whole-frame warp: affine or a homography (perspective
// divide), replicating the frame's border where the whole-frame warp leaves black.
TEST(LocalWarp, WithoutShiftsMatchesTheWholeFrameWarp) {
    const cv::Mat frame = to_8u(SurfaceScene(kSize, 5).view(cv::Matx33d::eye()));
    const ApGrid grid = full_grid(kSize, 16);
    const std::vector<float> ones(static_cast<size_t>(grid.nodes.area()), 1.0f);
    const std::vector<cv::Point2f> zero(ones.size());
    cv::Matx33d homography = rotation_about({160, 120}, 1.5, 2.0, -1.0);
    homography(2, 0) = 2e-5;
    homography(2, 1) = -1e-5;
    struct Case {
        std::string name;
        cv::Matx33d m;
    };
    const std::vector<Case> cases = {
        {"identity", cv::Matx33d::eye()},
        {"shift", translation(3.25, -2.5)},
        {"turn and shift", rotation_about({160, 120}, -2.0, 4.3, 1.7)},
        {"homography", homography},
    };
    const cv::Rect inner(20, 20, kSize.width - 40, kSize.height - 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalPatch patch = warp_locally(frame, c.m, grid, zero, ones);
        ASSERT_EQ(patch.roi, cv::Rect(cv::Point(), kSize));
        cv::Mat whole;
        if (c.m(2, 0) == 0.0 && c.m(2, 1) == 0.0) {
            cv::warpAffine(frame, whole, cv::Mat(c.m).rowRange(0, 2), kSize);
        } else {
            cv::warpPerspective(frame, whole, cv::Mat(c.m), kSize);
        }
        // Both read the frame bilinearly at 1/32 px; they may round differently by a level.
        EXPECT_LE(cv::norm(patch.image(inner), whole(inner), cv::NORM_INF), 1.0);
        EXPECT_LT(cv::norm(patch.image(inner), whole(inner), cv::NORM_L1) /
                      static_cast<double>(inner.area() * 3),
                  0.05);
    }
}

// A constant shift d moves the frame by d: reference pixel p shows frame pixel p - d.
TEST(LocalWarp, ConstantShiftMovesTheFrame) {
    const cv::Mat frame = to_8u(SurfaceScene(kSize, 6).view(cv::Matx33d::eye()));
    const ApGrid grid = full_grid(kSize, 16);
    const std::vector<float> ones(static_cast<size_t>(grid.nodes.area()), 1.0f);
    const std::vector<cv::Point2f> shifts(ones.size(), cv::Point2f(3.0f, -2.0f));
    const LocalPatch patch = warp_locally(frame, cv::Matx33d::eye(), grid, shifts, ones);
    const cv::Rect inner(10, 10, 280, 200);
    EXPECT_EQ(cv::norm(patch.image(inner), frame(inner - cv::Point(3, -2)), cv::NORM_INF), 0.0);
    // Left of the frame's first column its border is repeated, not black.
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(cv::norm(patch.image(cv::Rect(x, 10, 1, 200)), frame(cv::Rect(0, 12, 1, 200)),
                           cv::NORM_INF),
                  0.0)
            << x;
    }
}

// A whole-frame warp that cannot be inverted gives the frame no local weight instead of a
// picture of one smeared pixel.
TEST(LocalWarp, SingularWarpGivesAnEmptyPatch) {
    const cv::Mat frame(kSize, CV_8UC3, cv::Scalar(1, 2, 3));
    const ApGrid grid = full_grid(kSize, 16);
    const std::vector<float> ones(static_cast<size_t>(grid.nodes.area()), 1.0f);
    const std::vector<cv::Point2f> zero(ones.size());
    const cv::Matx33d flat(1, 2, 0, 2, 4, 0, 0, 0, 1);
    EXPECT_TRUE(warp_locally(frame, flat, grid, zero, ones).roi.empty());
    EXPECT_TRUE(warp_locally(cv::Mat(), cv::Matx33d::eye(), grid, zero, ones).roi.empty());
}

// ---- LocalAccumulator ---------------------------------------------------------------------------

// The weighted mean where weight arrived, faded into the global stack by the coverage; the
// global stack alone where none arrived.
TEST(LocalAccumulator, FinishBlendsTheWeightedMeanWithTheGlobalStackByCoverage) {
    const cv::Size size(4, 1);
    LocalAccumulator acc(size);
    LocalPatch a{cv::Rect(0, 0, 3, 1), cv::Mat(1, 3, CV_8UC3, cv::Scalar(10, 20, 30)),
                 (cv::Mat_<float>(1, 3) << 1.0f, 0.25f, 0.5f)};
    LocalPatch b{cv::Rect(1, 0, 2, 1), cv::Mat(1, 2, CV_8UC3, cv::Scalar(50, 60, 70)),
                 (cv::Mat_<float>(1, 2) << 0.75f, 0.0f)};
    acc.add(a);
    acc.add(b);
    acc.add(LocalPatch{});  // a frame without weight anywhere
    const cv::Mat global(size, CV_64FC3, cv::Scalar(100, 100, 100));
    const cv::Mat coverage = (cv::Mat_<float>(1, 4) << 1.0f, 1.0f, 0.25f, 1.0f);
    const cv::Mat out = acc.finish(global, coverage);
    ASSERT_EQ(out.type(), CV_64FC3);
    EXPECT_EQ(out.at<cv::Vec3d>(0, 0), cv::Vec3d(10, 20, 30));
    // (0.25 * 10 + 0.75 * 50) / 1 = 40
    EXPECT_NEAR(out.at<cv::Vec3d>(0, 1)[0], 40.0, 1e-12);
    EXPECT_NEAR(out.at<cv::Vec3d>(0, 1)[2], 60.0, 1e-12);
    // Only a: 0.25 * 10 + 0.75 * 100
    EXPECT_NEAR(out.at<cv::Vec3d>(0, 2)[0], 77.5, 1e-12);
    // No weight: the global stack, whatever the coverage says.
    EXPECT_EQ(out.at<cv::Vec3d>(0, 3), cv::Vec3d(100, 100, 100));
}

// Pins the lanes' fold of the bent frames: the stack's rows added band by band, in bands that cut
// through patches, reach past the frame or hold no row, give the bits of whole patches added in
// the same order (a band adding rows outside its own, or missing the rows at its edges, fails).
TEST(LocalAccumulator, RowsAddedBandByBandEqualWholePatches) {
    const cv::Size size(40, 30);
    cv::RNG rng(7);
    std::vector<LocalPatch> patches;
    for (int i = 0; i < 12; ++i) {
        LocalPatch p;
        p.roi = cv::Rect(rng.uniform(-8, 36), rng.uniform(-8, 26), rng.uniform(1, 20),
                         rng.uniform(1, 20));
        p.image.create(p.roi.size(), i % 2 == 0 ? CV_8UC3 : CV_16UC3);
        rng.fill(p.image, cv::RNG::UNIFORM, 0, i % 2 == 0 ? 256 : 65536);
        p.weight.create(p.roi.size(), CV_32F);
        rng.fill(p.weight, cv::RNG::UNIFORM, 0.0, 1.0);
        p.weight.setTo(0.0f, p.weight < 0.2f);  // holes without weight
        patches.push_back(p);
    }
    LocalAccumulator whole(size);
    for (const LocalPatch& p : patches) {
        whole.add(p);
    }
    const cv::Mat global(size, CV_64FC3, cv::Scalar(1, 2, 3));
    const cv::Mat expected = whole.finish(global, cv::Mat());
    const std::vector<std::vector<int>> cuts = {
        {0, 30}, {0, 7, 8, 19, 30}, {-5, 0, 0, 13, 14, 29, 40}, {0, 1, 2, 3, 4, 5, 30}};
    for (const std::vector<int>& edges : cuts) {
        SCOPED_TRACE(::testing::PrintToString(edges));
        LocalAccumulator banded(size);
        for (const LocalPatch& p : patches) {
            for (size_t b = 0; b + 1 < edges.size(); ++b) {
                banded.add_rows(p, edges[b], edges[b + 1]);
            }
        }
        const cv::Mat out = banded.finish(global, cv::Mat());
        EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
        EXPECT_EQ(std::memcmp(out.data, expected.data, out.total() * out.elemSize()), 0);
    }
    // A band that leaves rows out leaves them out.
    LocalAccumulator partial(size);
    for (const LocalPatch& p : patches) {
        partial.add_rows(p, 0, 10);
    }
    EXPECT_GT(cv::norm(partial.finish(global, cv::Mat()), expected, cv::NORM_INF), 0.0);
}

// ---- The chain -------------------------------------------------------------------------------

// A recording without local distortion, every frame stacked at every point: the local stack is
// the whole-frame average stack (points missing from a block in the middle and a border strip
// exercise the blend with it).
TEST(LocalStack, UndistortedRecordingEqualsTheWholeFrameAverage) {
    const SurfaceScene scene(kSize, 11);
    const ApGrid grid = make_grid(
        kSize, 16, [](int i, int j) { return i >= 1 && !(i >= 8 && i <= 11 && j >= 6 && j <= 8); });
    const int n = 8;
    std::vector<cv::Mat> frames;
    std::vector<cv::Matx33d> warps;
    ApTable table(n, static_cast<int>(grid.points.size()));
    cv::RNG rng(7);
    for (int k = 0; k < n; ++k) {
        // The frame sees the reference through the inverse of its warp (frame -> reference).
        const cv::Matx33d m =
            rotation_about({160, 120}, 0.3 * k - 1.0, 1.5 * k - 5.0, 2.0 - 0.7 * k);
        warps.push_back(m);
        frames.push_back(seeing_and_sensor(scene.view(m), 0.8, 3.0, 100 + k));
        ApMeasure meas = measure_of(static_cast<int>(grid.points.size()));
        for (float& s : meas.sharpness) {
            s = rng.uniform(0.0f, 1.0f);
        }
        ASSERT_TRUE(table.store(k, meas));
    }
    const cv::Mat global = global_stack(frames, warps);
    const cv::Mat local = local_stack(grid, table, 100, frames, warps, global);
    for (int p = 0; p < table.points(); ++p) {
        ASSERT_EQ(table.selected_count(p), n);
    }
    // Away from the border, where the whole-frame warp brings in black.
    const cv::Rect inner(16, 16, kSize.width - 32, kSize.height - 32);
    cv::Mat diff;
    cv::absdiff(local(inner), global(inner), diff);
    double worst;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    EXPECT_LT(worst, 0.5);
    EXPECT_LT(cv::mean(diff.reshape(1))[0], 0.02);
}

// Frames bent by known smooth fields, with the node shifts set from the true fields, come out
// close to the clean scene, much closer than stacked whole.
TEST(LocalStack, KnownSmoothDistortionIsUndone) {
    const cv::Mat clean = SurfaceScene(kSize, 21).view(cv::Matx33d::eye());
    const ApGrid grid = full_grid(kSize, 16);
    const int n = 6;
    std::vector<cv::Mat> frames;
    const std::vector<cv::Matx33d> warps(n, cv::Matx33d::eye());
    ApTable table(n, static_cast<int>(grid.points.size()));
    for (int k = 0; k < n; ++k) {
        const cv::Mat field = smooth_displacement(kSize, 1.5, 48.0, 300 + k);
        frames.push_back(seeing_and_sensor(distort(clean, field), 0.0, 2.0, 400 + k));
        ApMeasure meas = measure_of(static_cast<int>(grid.points.size()));
        for (size_t p = 0; p < grid.points.size(); ++p) {
            const cv::Point2d c = grid.points[p].centre;
            const cv::Vec2f f = field.at<cv::Vec2f>(std::min(static_cast<int>(c.y), 239),
                                                    std::min(static_cast<int>(c.x), 319));
            meas.shift[p] = cv::Point2f(-f[0], -f[1]);
        }
        ASSERT_TRUE(table.store(k, meas));
    }
    const cv::Mat global = global_stack(frames, warps);
    // The fields' mean over six frames is not zero: centring would move the stack off the clean
    // scene's geometry, which this test compares against.
    table.select(100, n);
    LocalAccumulator acc(kSize);
    for (int f = 0; f < n; ++f) {
        std::vector<std::uint8_t> has;
        const std::vector<cv::Point2f> s = table.node_shifts(grid, f, &has);
        acc.add(warp_locally(frames[static_cast<size_t>(f)], warps[static_cast<size_t>(f)], grid,
                             fill_node_shifts(grid, s, has), table.node_weights(grid, f)));
    }
    const cv::Mat local = acc.finish(global, point_coverage(grid));
    const cv::Rect inner(16, 16, kSize.width - 32, kSize.height - 32);
    cv::Mat clean64;
    clean.convertTo(clean64, CV_64FC3);
    const double local_error = rms(local(inner), clean64(inner));
    const double global_error = rms(global(inner), clean64(inner));
    EXPECT_LT(local_error, 0.4 * global_error) << local_error << " vs " << global_error;
}

// Points stacking different frames (frames of different brightness, each point its own sharpest
// quarter) and bending them by different shifts leave no step at the box edges (the node lines):
// the difference from the whole-frame stack is as smooth there as between them. Hard-edged boxes
// over the same frames would show the steps.
TEST(LocalStack, NoSeamsWhereThePointsChoicesMeet) {
    const int spacing = 16;
    const ApGrid grid = make_grid(
        kSize, spacing, [](int i, int j) { return i >= 2 && i <= 17 && j >= 2 && j <= 12; });
    cv::Mat smooth(kSize, CV_32FC3);
    for (int y = 0; y < kSize.height; ++y) {
        for (int x = 0; x < kSize.width; ++x) {
            const float v = 100.0f + 50.0f * std::sin(x / 40.0f) * std::cos(y / 55.0f);
            smooth.at<cv::Vec3f>(y, x) = cv::Vec3f(v * 0.9f, v, v * 1.1f);
        }
    }
    const int n = 12;
    std::vector<cv::Mat> frames;
    const std::vector<cv::Matx33d> warps(n, cv::Matx33d::eye());
    ApTable table(n, static_cast<int>(grid.points.size()));
    cv::RNG rng(17);
    for (int k = 0; k < n; ++k) {
        frames.push_back(
            seeing_and_sensor(smooth + cv::Scalar::all(1.5 * k - 8.0), 0.0, 2.0, 500 + k));
        ApMeasure meas = measure_of(static_cast<int>(grid.points.size()));
        for (size_t p = 0; p < meas.shift.size(); ++p) {
            meas.shift[p] = {rng.uniform(-0.6f, 0.6f), rng.uniform(-0.6f, 0.6f)};
            meas.sharpness[p] = rng.uniform(0.0f, 1.0f);
        }
        ASSERT_TRUE(table.store(k, meas));
    }
    const cv::Mat global = global_stack(frames, warps);
    const cv::Mat local = local_stack(grid, table, 25, frames, warps, global);

    // The same frames through hard-edged overlapping boxes: each point's frames at full weight
    // over its whole box.
    LocalAccumulator boxes(kSize);
    for (int f = 0; f < n; ++f) {
        std::vector<std::uint8_t> has;
        const std::vector<cv::Point2f> s = table.node_shifts(grid, f, &has);
        const std::vector<float> w = table.node_weights(grid, f);
        LocalPatch patch = warp_locally(frames[static_cast<size_t>(f)], warps[0], grid,
                                        fill_node_shifts(grid, s, has), w);
        patch.weight = cv::Mat::zeros(patch.roi.size(), CV_32F);
        for (const AlignmentPoint& p : grid.points) {
            const float wp = w[static_cast<size_t>(p.node)];
            const cv::Rect box = (p.box & patch.roi) - patch.roi.tl();
            patch.weight(box) += wp;
        }
        boxes.add(patch);
    }
    const cv::Mat boxed = boxes.finish(global, point_coverage(grid));

    // The steps of the difference from the global stack across the node lines (where hard box
    // edges fall) against the steps between them, well inside the points. Each step is averaged
    // along the line over one node interval, so the noise drops out and a seam stands out; the
    // tents' bends at the node lines change the slope there, not the level, and count as none.
    const auto seam_ratio = [&](const cv::Mat& stack) {
        const cv::Mat d = grey64(stack) - grey64(global);
        double across = 0, within = 0;
        int n_across = 0, n_within = 0;
        for (const bool columns : {true, false}) {
            const cv::Mat m = columns ? d : cv::Mat(d.t());
            for (int band = 3; band < 11; ++band) {
                for (int x = 3 * spacing + 1; x < 11 * spacing; ++x) {
                    double step = 0;
                    for (int y = band * spacing + 1; y < (band + 1) * spacing; ++y) {
                        step += m.at<double>(y, x) - m.at<double>(y, x - 1);
                    }
                    step = std::abs(step) / (spacing - 1);
                    (x % spacing == 0 ? across : within) += step;
                    (x % spacing == 0 ? n_across : n_within) += 1;
                }
            }
        }
        return (across / n_across) / (within / n_within);
    };
    const double ours = seam_ratio(local);
    const double hard = seam_ratio(boxed);
    EXPECT_LT(ours, 1.25) << "hard boxes: " << hard;
    // The measure sees seams where there are some.
    EXPECT_GT(hard, 3.0) << "ours: " << ours;
}
