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
// Per unit of noise variance, the mean square of a Sobel/8 derivative of white noise:
// (1 + 4 + 1 + 1 + 4 + 1) / 64.
constexpr double SOBEL_NOISE_GAIN = 12.0 / 64.0;

// A box keeps this many pixels from the edge of the valid area: its refinement reads a pixel or
// two around it, and the edge of the overlap is the black strip the shifted frames leave.
constexpr int VALID_EDGE_PX = 2;
// The reference is blurred before its structure is weighed, by a Gaussian of this sigma per grey
// level of its own noise, at most MAX_LIGHT_BLUR_PX: the noise it still holds (a mean of a few
// frames) then cannot pass for detail on a low-contrast surface, and a noiseless one is weighed
// as it is.
constexpr double LIGHT_BLUR_PER_NOISE = 0.5;
constexpr double MAX_LIGHT_BLUR_PX = 1.0;
// A box spans this many cycles of the structure's finest scale: enough detail to lock on in a
// blurred frame without the box averaging over the bending it is meant to follow (on a bent
// crater field boxes of 24, 32, 40 and 52 px stack to 43.6, 44.6, 45.1 and 44.9 dB, bench_local).
constexpr double CYCLES_PER_BOX = 7.0;
// The spectrum stands above the noise where its power is this many times the noise's.
constexpr double SPECTRUM_OVER_NOISE = 4.0;
// Largest square side the spectrum is taken over.
constexpr int SPECTRUM_SIDE = 256;
// A planet's box at most this share of its disc's extent, so the disc holds points enough; any
// box at most this share of the frame's shorter side, so the points reach near its edges.
constexpr double MAX_BOX_OF_DISC = 1.0 / 8.0;
constexpr double MAX_BOX_OF_FRAME = 1.0 / 8.0;

int even_box(int side) {
    return std::clamp(side / 2 * 2, MIN_AP_BOX, MAX_AP_BOX);
}

// The smaller eigenvalue of a symmetric 2x2 matrix [a b; b c].
double smaller_eigenvalue(double a, double b, double c) {
    const double half_trace = 0.5 * (a + c);
    const double det = a * c - b * b;
    return half_trace - std::sqrt(std::max(0.0, half_trace * half_trace - det));
}

// Where the spectrum is taken: the object's bounds for a planet, else the middle of the valid
// area (its bounding box shrunk to what is wholly valid), at most SPECTRUM_SIDE square.
cv::Rect spectrum_region(const cv::Mat& g, const cv::Mat& valid, const CompactObject& object) {
    cv::Rect area(0, 0, g.cols, g.rows);
    if (object.found) {
        area = object.bounds;
    } else if (!valid.empty()) {
        area = cv::boundingRect(valid);
    }
    const int side = std::min({SPECTRUM_SIDE, area.width, area.height});
    cv::Rect r(area.x + (area.width - side) / 2, area.y + (area.height - side) / 2, side, side);
    // Shrink towards the middle until the region is wholly valid.
    while (!valid.empty() && r.width >= 16 && cv::countNonZero(valid(r)) < r.area()) {
        r = cv::Rect(r.x + 4, r.y + 4, r.width - 8, r.height - 8);
    }
    return r & cv::Rect(0, 0, g.cols, g.rows);
}

// The radially averaged power of a windowed square patch, per whole radius in frequency bins.
std::vector<double> radial_power(const cv::Mat& patch) {
    cv::Mat hann;
    cv::createHanningWindow(hann, patch.size(), CV_32F);
    cv::Mat centred = patch - cv::mean(patch)[0];
    cv::Mat windowed = centred.mul(hann);
    cv::Mat spectrum;
    cv::dft(windowed, spectrum, cv::DFT_COMPLEX_OUTPUT);
    const int n = patch.cols;
    std::vector<double> sum(static_cast<size_t>(n / 2 + 1), 0.0);
    std::vector<int> count(sum.size(), 0);
    for (int v = 0; v < n; ++v) {
        const int fy = v <= n / 2 ? v : v - n;
        const cv::Vec2f* row = spectrum.ptr<cv::Vec2f>(v);
        for (int u = 0; u < n; ++u) {
            const int fx = u <= n / 2 ? u : u - n;
            const int r = static_cast<int>(std::lround(std::hypot(fx, fy)));
            if (r < static_cast<int>(sum.size())) {
                sum[static_cast<size_t>(r)] += row[u][0] * row[u][0] + row[u][1] * row[u][1];
                ++count[static_cast<size_t>(r)];
            }
        }
    }
    for (size_t r = 0; r < sum.size(); ++r) {
        sum[r] = count[r] > 0 ? sum[r] / count[r] : 0.0;
    }
    return sum;
}

// The grid's nodes over the whole frame: the last node at or beyond the last pixel, so the tents
// cover every pixel.
ApGrid make_grid(cv::Size size, int box) {
    ApGrid grid;
    grid.frame = size;
    grid.box = box;
    grid.spacing = box / 2;
    grid.nodes = cv::Size((size.width - 1 + grid.spacing - 1) / grid.spacing + 1,
                          (size.height - 1 + grid.spacing - 1) / grid.spacing + 1);
    grid.point_at.assign(static_cast<size_t>(grid.nodes.area()), -1);
    return grid;
}

// What the weighing of the boxes reads: the structure tensor's products of the reference, the
// same of the reference lightly blurred (the noise test: what stands above the noise there is
// structure, not the noise the reference still holds), and the gradient energy of its detail
// (less what varies slower than a box: a band holds detail, the shading of a disc towards its
// limb none).
struct Tensor {
    cv::Mat xx, xy, yy;
};

struct StructureMaps {
    Tensor raw, blurred;
    cv::Mat detail;
};

Tensor tensor_of(const cv::Mat& g) {
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(g, gx, CV_32F, 1, 0, 3, 1.0 / 8.0, 0.0, cv::BORDER_REPLICATE);
    cv::Sobel(g, gy, CV_32F, 0, 1, 3, 1.0 / 8.0, 0.0, cv::BORDER_REPLICATE);
    return {gx.mul(gx), gx.mul(gy), gy.mul(gy)};
}

StructureMaps structure_maps(const cv::Mat& reference_grey, int box) {
    const cv::Mat g = to_float(reference_grey);
    StructureMaps maps;
    maps.raw = tensor_of(g);
    const double sigma =
        std::min(MAX_LIGHT_BLUR_PX, LIGHT_BLUR_PER_NOISE * noise_level(reference_grey));
    if (sigma > 0.1) {
        cv::Mat blurred;
        cv::GaussianBlur(g, blurred, cv::Size(), sigma, 0.0, cv::BORDER_REPLICATE);
        maps.blurred = tensor_of(blurred);
    } else {
        maps.blurred = maps.raw;
    }
    cv::Mat smooth;
    cv::GaussianBlur(g, smooth, cv::Size(), box / 2.0, 0.0, cv::BORDER_REPLICATE);
    const Tensor detail = tensor_of(g - smooth);
    maps.detail = detail.xx + detail.yy;
    return maps;
}

// A box's weighted tensor: its smaller and larger eigenvalues and the unit normal across the
// stronger direction.
struct BoxTensor {
    double weaker, stronger;
    cv::Point2d normal;
};

BoxTensor box_tensor(const Tensor& t, const cv::Rect& box, const cv::Mat& w) {
    const double a = t.xx(box).dot(w);
    const double b = t.xy(box).dot(w);
    const double d = t.yy(box).dot(w);
    const double weaker = smaller_eigenvalue(a, b, d);
    // The eigenvector of the larger eigenvalue a + d - weaker.
    cv::Point2d normal = std::abs(b) > 1e-12 * (a + d) ? cv::Point2d(b, a + d - weaker - a)
                         : a >= d                      ? cv::Point2d(1, 0)
                                                       : cv::Point2d(0, 1);
    normal *= 1.0 / std::hypot(normal.x, normal.y);
    return {weaker, a + d - weaker, normal};
}

struct Candidate {
    int node;
    cv::Rect box;
    BoxTensor raw;      // of the reference as it is
    BoxTensor blurred;  // of the lightly blurred reference
    double noise;       // what the frame's noise alone would put there
    double detail;      // the gradient energy of its detail, shading taken off
};

// The area boxes may take: the valid area less its edge, or the frame less its border.
cv::Mat usable_area(cv::Size size, const cv::Mat& valid) {
    cv::Mat area = valid.empty() ? cv::Mat(size, CV_8U, cv::Scalar(255)) : (valid != 0);
    cv::rectangle(area, cv::Rect(0, 0, size.width, size.height), cv::Scalar(0), 1);
    cv::erode(area, area,
              cv::getStructuringElement(cv::MORPH_RECT,
                                        cv::Size(2 * VALID_EDGE_PX - 1, 2 * VALID_EDGE_PX - 1)));
    return area;
}

// Every node whose whole box lies in the usable area, weighed under one Hann window (the
// weight the refinement gives the box's pixels too).
std::vector<Candidate> weigh_boxes(const ApGrid& grid, const StructureMaps& maps,
                                   const cv::Mat& usable, double frame_noise) {
    cv::Mat w;
    cv::createHanningWindow(w, cv::Size(grid.box, grid.box), CV_32F);
    const double noise = SOBEL_NOISE_GAIN * frame_noise * frame_noise * cv::sum(w)[0];
    const cv::Rect frame_rect(0, 0, grid.frame.width, grid.frame.height);
    std::vector<Candidate> candidates;
    for (int node = 0; node < grid.nodes.area(); ++node) {
        const cv::Point2d c = grid.node_position(node);
        const cv::Rect box(static_cast<int>(c.x) - grid.box / 2,
                           static_cast<int>(c.y) - grid.box / 2, grid.box, grid.box);
        if ((box & frame_rect) != box || cv::countNonZero(usable(box)) < box.area()) {
            continue;
        }
        candidates.push_back({node, box, box_tensor(maps.raw, box, w),
                              box_tensor(maps.blurred, box, w), noise, maps.detail(box).dot(w)});
    }
    return candidates;
}

// The least structure a box must hold beside the noise test: a share of what the strongest
// boxes hold. Negative when no box holds any structure above the noise.
double strength_floor(const std::vector<Candidate>& candidates) {
    std::vector<double> strengths;
    for (const Candidate& c : candidates) {
        if (c.raw.weaker > c.noise) {
            strengths.push_back(c.raw.weaker);
        }
    }
    if (strengths.empty()) {
        return -1.0;
    }
    const size_t k =
        std::min(strengths.size() - 1, static_cast<size_t>(STRONGEST_QUANTILE * strengths.size()));
    std::nth_element(strengths.begin(), strengths.begin() + static_cast<long>(k), strengths.end());
    return MIN_STRUCTURE_OF_STRONGEST * strengths[k];
}

// The candidates that become points. Structure that runs one way (a band, a limb, an edge) locks
// only across it, and only where it is detail rather than shading; such points go with points
// that lock both ways: a plain disc's limb alone tells too little, and its recording is aligned
// whole. A tiny floor as well, for a noiseless reference of a flat frame.
void keep_points(const std::vector<Candidate>& candidates, double floor, ApGrid* grid) {
    std::vector<std::pair<const Candidate*, bool>> kept;  // and whether it locks both ways
    int rounds = 0;
    for (const Candidate& c : candidates) {
        const bool round = c.raw.weaker >= MIN_STRUCTURE_ROUNDNESS * c.raw.stronger;
        const double held = round ? c.raw.weaker : std::min(c.raw.stronger, c.detail);
        const double held_blurred = round ? c.blurred.weaker : c.blurred.stronger;
        if (!(held > MIN_STRUCTURE_OVER_NOISE * c.noise) ||
            !(held_blurred > MIN_STRUCTURE_OVER_NOISE * c.noise) || !(held > floor) ||
            !(held > 1e-3 * c.box.area())) {
            continue;
        }
        kept.push_back({&c, round});
        rounds += round ? 1 : 0;
    }
    for (const auto& [c, round] : kept) {
        if (round || rounds >= MIN_ROUND_POINTS) {
            grid->point_at[static_cast<size_t>(c->node)] = static_cast<int>(grid->points.size());
            grid->points.push_back({grid->node_position(c->node), c->box, c->node,
                                    round ? cv::Point2d(0, 0) : c->raw.normal});
        }
    }
}

}  // namespace

double structure_scale(const cv::Mat& reference_grey, const cv::Mat& valid) {
    if (reference_grey.cols < 16 || reference_grey.rows < 16) {
        return 0.0;
    }
    const cv::Mat g = to_float(reference_grey);
    const cv::Rect r = spectrum_region(g, valid, find_compact_object(g));
    if (r.width < 16) {
        return 0.0;
    }
    const cv::Mat patch = g(r).clone();
    const std::vector<double> power = radial_power(patch);
    // White noise of sigma s under the window: s^2 times the window's energy in every bin.
    cv::Mat hann;
    cv::createHanningWindow(hann, patch.size(), CV_32F);
    const double sigma = noise_level(patch);
    const double floor = std::max(sigma * sigma * hann.dot(hann), 1e-9 * patch.total());
    // The first radius, from the low frequencies out, at which the power falls to the noise.
    const int n = patch.cols;
    for (size_t k = 2; k < power.size(); ++k) {
        if (power[k] < SPECTRUM_OVER_NOISE * floor) {
            return k <= 2 ? 0.0 : static_cast<double>(n) / static_cast<double>(k);
        }
    }
    return 2.0;  // structure to the last frequency: the pixel grid's own
}

int automatic_box_size(const cv::Mat& reference_grey, const cv::Mat& valid) {
    if (reference_grey.empty()) {
        return MIN_AP_BOX;
    }
    const double scale = structure_scale(reference_grey, valid);
    int side = scale > 0.0 ? static_cast<int>(std::lround(CYCLES_PER_BOX * scale)) : MAX_AP_BOX;
    side = std::min(side, static_cast<int>(MAX_BOX_OF_FRAME *
                                           std::min(reference_grey.cols, reference_grey.rows)));
    const CompactObject object = find_compact_object(to_float(reference_grey));
    if (object.found) {
        const int extent = std::max(object.bounds.width, object.bounds.height);
        side = std::min(side, static_cast<int>(std::lround(MAX_BOX_OF_DISC * extent)));
    }
    return even_box(side);
}

cv::Mat common_area(cv::Size size, const std::vector<cv::Mat>& footprints, int margin) {
    cv::Mat area(size, CV_8U, cv::Scalar(255));
    for (const cv::Mat& f : footprints) {
        if (f.size() == size) {
            area &= f;
        }
    }
    if (margin > 0) {
        cv::rectangle(area, cv::Rect(0, 0, size.width, size.height), cv::Scalar(0), 1);
        cv::erode(
            area, area,
            cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * margin + 1, 2 * margin + 1)));
    }
    return area;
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

ApGrid place_alignment_points(const cv::Mat& reference_grey, int box, double frame_noise,
                              const cv::Mat& valid) {
    const int side = box > 0 ? even_box(box) : automatic_box_size(reference_grey, valid);
    if (reference_grey.empty()) {
        ApGrid grid;
        grid.box = side;
        grid.spacing = side / 2;
        return grid;
    }
    ApGrid grid = make_grid(reference_grey.size(), side);
    const StructureMaps maps = structure_maps(reference_grey, grid.box);
    const std::vector<Candidate> candidates =
        weigh_boxes(grid, maps, usable_area(grid.frame, valid), frame_noise);
    const double floor = strength_floor(candidates);
    if (floor >= 0.0) {
        keep_points(candidates, floor, &grid);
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
