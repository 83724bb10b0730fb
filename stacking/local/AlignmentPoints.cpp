#include "stacking/local/AlignmentPoints.h"

#include "stacking/registration/TranslationReference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

namespace nightcomb {

namespace {

// A box must hold structure in its weaker direction this many times what the frame's noise
// alone puts there: the shift along that direction is then known to a few hundredths of a pixel
// in a sharp frame, and still found when seeing blurs the frame.
constexpr double MIN_STRUCTURE_OVER_NOISE = 2.5;
// ... and at least this share of what the strongest boxes hold, so a limb-darkened disc interior
// or the gentle shading of a smooth region is left to the whole-frame alignment.
constexpr double MIN_STRUCTURE_OF_STRONGEST = 0.04;
// A box whose structure runs nearly one way (a limb, a lone edge, a band) locks along it only by
// the edge's slight curve, which the seeing bends away: below this share of the stronger
// direction in its weaker one, it is measured across the structure only.
constexpr double MIN_STRUCTURE_ROUNDNESS = 0.05;
// The strongest boxes: this quantile of the boxes with any structure, so one bright spot does
// not decide for the rest.
constexpr double STRONGEST_QUANTILE = 0.9;
// Points that lock one way only are kept when at least this many lock both ways.
constexpr int MIN_ROUND_POINTS = 3;
// The side a clipped box keeps at least: the sub-pixel refinement needs 16 samples across.
constexpr int MIN_CLIPPED_SIDE = 16;
// Per unit of noise variance, the mean square of a Sobel/8 derivative of white noise:
// (1 + 4 + 1 + 1 + 4 + 1) / 64.
constexpr double SOBEL_NOISE_GAIN = 12.0 / 64.0;

// The larger side of a compact bright object on a dark sky (a planet's disc), or 0 when the
// frame shows none: the same test the planet estimator makes of its base frame.
int object_extent(const cv::Mat& g) {
    const CompactObject object = find_compact_object(g);
    return object.found ? std::max(object.bounds.width, object.bounds.height) : 0;
}

int even_box(int side) {
    return std::clamp(side / 2 * 2, MIN_AP_BOX, MAX_AP_BOX);
}

// The smaller eigenvalue of a symmetric 2x2 matrix [a b; b c].
double smaller_eigenvalue(double a, double b, double c) {
    const double half_trace = 0.5 * (a + c);
    const double det = a * c - b * b;
    return half_trace - std::sqrt(std::max(0.0, half_trace * half_trace - det));
}

}  // namespace

int automatic_box_size(const cv::Mat& reference_grey) {
    if (reference_grey.empty()) {
        return MIN_AP_BOX;
    }
    const cv::Mat g = to_float(reference_grey);
    int extent = object_extent(g);
    if (extent == 0) {
        extent = std::max(g.cols, g.rows);  // a surface filling the frame
    }
    return even_box(static_cast<int>(std::lround(extent / 12.0)));
}

double noise_level(const cv::Mat& grey) {
    if (grey.cols < 3 || grey.rows < 3) {
        return 0.0;
    }
    const cv::Mat g = to_float(grey);
    cv::Mat smooth;
    cv::blur(g, smooth, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    const cv::Mat fine = g - smooth;
    // Pixels clipped at black or white, and their neighbours, carry no noise: a black sky would
    // talk the noise down.
    cv::Mat clipped(g.size(), CV_8U, cv::Scalar(0));
    if (grey.depth() == CV_8U) {
        clipped = (grey <= 0) | (grey >= 255);
        cv::dilate(clipped, clipped, cv::Mat());
    }
    std::vector<float> spread;
    spread.reserve(static_cast<size_t>(fine.total()));
    for (int y = 1; y + 1 < g.rows; ++y) {
        const std::uint8_t* c = clipped.ptr<std::uint8_t>(y);
        const float* d = fine.ptr<float>(y);
        for (int x = 1; x + 1 < g.cols; ++x) {
            if (c[x] == 0) {
                spread.push_back(std::abs(d[x]));
            }
        }
    }
    if (spread.empty()) {
        return 0.0;
    }
    const size_t half = spread.size() / 2;
    std::nth_element(spread.begin(), spread.begin() + static_cast<long>(half), spread.end());
    // The median absolute value of a Gaussian is 0.6745 sigma; taking the 3x3 mean off white
    // noise leaves sqrt(8/9) of it.
    return spread[half] / 0.6745 / std::sqrt(8.0 / 9.0);
}

ApGrid place_alignment_points(const cv::Mat& reference_grey, int box, double frame_noise) {
    ApGrid grid;
    grid.frame = reference_grey.size();
    grid.box = box > 0 ? even_box(box) : automatic_box_size(reference_grey);
    grid.spacing = grid.box / 2;
    if (reference_grey.empty()) {
        return grid;
    }
    const cv::Size size = grid.frame;
    // The last node at or beyond the last pixel, so the tents cover the whole frame.
    grid.nodes = cv::Size((size.width - 1 + grid.spacing - 1) / grid.spacing + 1,
                          (size.height - 1 + grid.spacing - 1) / grid.spacing + 1);
    const int node_count = grid.nodes.area();
    grid.point_at.assign(static_cast<size_t>(node_count), -1);

    const cv::Mat g = to_float(reference_grey);
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(g, gx, CV_32F, 1, 0, 3, 1.0 / 8.0, 0.0, cv::BORDER_REPLICATE);
    cv::Sobel(g, gy, CV_32F, 0, 1, 3, 1.0 / 8.0, 0.0, cv::BORDER_REPLICATE);
    const cv::Mat gxx = gx.mul(gx);
    const cv::Mat gxy = gx.mul(gy);
    const cv::Mat gyy = gy.mul(gy);
    // The same less what varies slower than a box: a band holds detail, the shading of a disc
    // towards its limb none.
    cv::Mat detail;
    cv::GaussianBlur(g, detail, cv::Size(), grid.box / 2.0, 0.0, cv::BORDER_REPLICATE);
    detail = g - detail;
    cv::Mat dx;
    cv::Mat dy;
    cv::Sobel(detail, dx, CV_32F, 1, 0, 3, 1.0 / 8.0, 0.0, cv::BORDER_REPLICATE);
    cv::Sobel(detail, dy, CV_32F, 0, 1, 3, 1.0 / 8.0, 0.0, cv::BORDER_REPLICATE);
    const cv::Mat detail_energy = dx.mul(dx) + dy.mul(dy);

    // Clipped boxes come in a few sizes: one Hann window each, the weight the refinement gives
    // the box's pixels too.
    std::map<std::pair<int, int>, cv::Mat> hann_of;
    const cv::Rect frame_rect(0, 0, size.width, size.height);
    const int half_area = grid.box * grid.box / 2;

    struct Candidate {
        int node;
        cv::Rect box;
        double structure;  // smaller eigenvalue of the weighted structure tensor
        double stronger;   // its larger eigenvalue
        double noise;      // what the frame's noise alone would put there
        double detail;     // the gradient energy of its detail, shading taken off
        cv::Point2d normal;  // across its stronger direction
    };
    std::vector<Candidate> candidates;
    for (int node = 0; node < node_count; ++node) {
        const cv::Point2d c = grid.node_position(node);
        const cv::Rect full(static_cast<int>(c.x) - grid.box / 2,
                            static_cast<int>(c.y) - grid.box / 2, grid.box, grid.box);
        const cv::Rect clipped = full & frame_rect;
        if (clipped.area() < half_area || clipped.width < MIN_CLIPPED_SIDE ||
            clipped.height < MIN_CLIPPED_SIDE) {
            continue;
        }
        cv::Mat& w = hann_of[{clipped.width, clipped.height}];
        if (w.empty()) {
            cv::createHanningWindow(w, clipped.size(), CV_32F);
        }
        const double a = gxx(clipped).dot(w);
        const double b = gxy(clipped).dot(w);
        const double d = gyy(clipped).dot(w);
        const double noise = SOBEL_NOISE_GAIN * frame_noise * frame_noise * cv::sum(w)[0];
        const double weaker = smaller_eigenvalue(a, b, d);
        // The eigenvector of the larger eigenvalue a + d - weaker.
        cv::Point2d normal = std::abs(b) > 1e-12 * (a + d) ? cv::Point2d(b, a + d - weaker - a)
                             : a >= d                     ? cv::Point2d(1, 0)
                                                          : cv::Point2d(0, 1);
        normal *= 1.0 / std::hypot(normal.x, normal.y);
        candidates.push_back({node, clipped, weaker, a + d - weaker, noise,
                              detail_energy(clipped).dot(w), normal});
    }

    std::vector<double> strengths;
    for (const Candidate& c : candidates) {
        if (c.structure > c.noise) {
            strengths.push_back(c.structure);
        }
    }
    if (strengths.empty()) {
        return grid;
    }
    const size_t k =
        std::min(strengths.size() - 1, static_cast<size_t>(STRONGEST_QUANTILE * strengths.size()));
    std::nth_element(strengths.begin(), strengths.begin() + static_cast<long>(k), strengths.end());
    const double floor = MIN_STRUCTURE_OF_STRONGEST * strengths[k];
    std::vector<std::pair<const Candidate*, bool>> kept;  // and whether it locks both ways
    int rounds = 0;
    for (const Candidate& c : candidates) {
        // Structure that runs one way (a band, a limb, an edge) locks only across it, and only
        // where it is detail rather than shading. A tiny floor as well, for a noiseless
        // reference of a flat frame.
        const bool round = c.structure >= MIN_STRUCTURE_ROUNDNESS * c.stronger;
        const double held = round ? c.structure : std::min(c.stronger, c.detail);
        if (!(held > MIN_STRUCTURE_OVER_NOISE * c.noise) || !(held > floor) ||
            !(held > 1e-3 * c.box.area())) {
            continue;
        }
        kept.push_back({&c, round});
        rounds += round ? 1 : 0;
    }
    // Points that lock only one way go with points that lock both: a plain disc's limb alone
    // tells too little, and its recording is aligned whole.
    for (const auto& [c, round] : kept) {
        if (round || rounds >= MIN_ROUND_POINTS) {
            grid.point_at[static_cast<size_t>(c->node)] = static_cast<int>(grid.points.size());
            grid.points.push_back({grid.node_position(c->node), c->box, c->node,
                                   round ? cv::Point2d(0, 0) : c->normal});
        }
    }
    return grid;
}

cv::Mat draw_alignment_points(const cv::Mat& reference_bgr, const ApGrid& grid) {
    cv::Mat out;
    if (reference_bgr.channels() == 1) {
        cv::cvtColor(reference_bgr, out, cv::COLOR_GRAY2BGR);
    } else {
        out = reference_bgr.clone();
    }
    if (out.depth() != CV_8U) {
        out.convertTo(out, CV_8U);
    }
    // Neighbouring boxes overlap by half: alternate colours over the grid's checkerboard keep
    // each box readable.
    const cv::Scalar colours[2] = {cv::Scalar(0, 200, 255), cv::Scalar(255, 160, 0)};
    for (const AlignmentPoint& p : grid.points) {
        const int i = p.node % std::max(1, grid.nodes.width);
        const int j = p.node / std::max(1, grid.nodes.width);
        cv::rectangle(out, p.box, colours[(i + j) % 2], 1, cv::LINE_8);
        cv::circle(out, cv::Point(static_cast<int>(p.centre.x), static_cast<int>(p.centre.y)), 1,
                   colours[(i + j) % 2], cv::FILLED);
    }
    return out;
}

}  // namespace nightcomb
