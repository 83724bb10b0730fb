#include "stacking/registration/TwoPassWarp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <type_traits>
#include <utility>
#include <vector>

namespace nightcomb {

namespace {

// Zeros around the frame: a tap there reads black, as cv::warpAffine's constant border does.
// Wider than the four taps need, so a position rounded across a pixel edge still reads inside
// the buffers.
constexpr int PAD = 8;
// Output rows per band: each band filters only the frame rows it needs into a buffer that stays
// in the cache, instead of one frame-sized intermediate image.
constexpr int BAND = 48;

// The inverse map x = a u + b v + e, y = c u + d v + f split into a pass along the frame's rows,
// x = alpha u + beta y + gamma (for each whole frame row y), and one along the output's columns.
struct Passes {
    double a, b, c, d, e, f;
    double alpha, beta, gamma;
};

// Calls run(u0, u1, k, t0) for the stretches [u0, u1) of [0, n) over which floor(p0 + g u) is k;
// t0 = p0 + g u0 - k, the fraction at the stretch's start. Along a row the map's small turn makes
// these stretches long, so each is one contiguous filter with smoothly changing weights.
template <typename Run>
void stretches(double p0, double g, int n, Run run) {
    int u = 0;
    while (u < n) {
        const double p = p0 + g * u;
        const double k = std::floor(p);
        double end = n;
        if (g > 1e-12) {
            end = std::ceil((k + 1.0 - p0) / g);
        } else if (g < -1e-12) {
            end = std::floor((k - p0) / g) + 1.0;
        }
        const int u1 = std::max(u + 1, static_cast<int>(std::min(end, static_cast<double>(n))));
        run(u, u1, static_cast<int>(k), p - k);
        u = u1;
    }
}

// Catmull-Rom (Keys' cubic with a = -0.5) at fraction t between taps 1 and 2 of four: the cubic
// that reproduces a quadratic exactly, so smooth light (a galaxy's profile, the sky) passes
// unchanged and a star keeps its peak better than bilinear's tent allows.
struct Weights {
    float w0, w1, w2, w3;
};
inline Weights catmull_rom(float t) {
    const float t2 = t * t;
    const float t3 = t2 * t;
    return {-0.5f * t3 + t2 - 0.5f * t, 1.5f * t3 - 2.5f * t2 + 1.0f,
            -1.5f * t3 + 2.0f * t2 + 0.5f * t, 0.5f * t3 - 0.5f * t2};
}

// Rounded and saturated as cv::saturate_cast does, written so the compiler can vectorise it.
template <typename T>
inline T store(float v) {
    if constexpr (std::is_same_v<T, float>) {
        return v;
    } else {
        constexpr float top = static_cast<float>(std::numeric_limits<T>::max());
        return static_cast<T>(static_cast<int>(std::min(std::max(v + 0.5f, 0.0f), top)));
    }
}

// A position drifts by less than this over pixels filtered with one set of weights: far below
// what a stack can show, and it lets the weights be computed once for many values.
constexpr double DRIFT = 1.0 / 1024.0;

// dst[j] = the four taps rows[i][j] weighed by w, for n values.
template <typename T>
inline void filter(const float* __restrict r0, const float* __restrict r1,
                   const float* __restrict r2, const float* __restrict r3, Weights w, int n,
                   T* __restrict dst) {
    for (int j = 0; j < n; ++j) {
        dst[j] = store<T>(w.w0 * r0[j] + w.w1 * r1[j] + w.w2 * r2[j] + w.w3 * r3[j]);
    }
}

// As filter, with weights of their own for every value.
template <typename T>
inline void filter(const float* __restrict r0, const float* __restrict r1,
                   const float* __restrict r2, const float* __restrict r3,
                   const float* __restrict w0, const float* __restrict w1,
                   const float* __restrict w2, const float* __restrict w3, int n,
                   T* __restrict dst) {
    for (int j = 0; j < n; ++j) {
        dst[j] = store<T>(w0[j] * r0[j] + w1[j] * r1[j] + w2[j] * r2[j] + w3[j] * r3[j]);
    }
}

// Output pixels [u0, u1) of a row read from filtered row k + v (v: the output row).
struct Stretch {
    int u0, u1, k;
};

// Output rows [v0, v1) and columns [c0, c1) by one affine map.
struct Tile {
    int v0, v1, c0, c1;
    Passes p;
};

// The frame rows [r0, r1] the taps of a tile can reach (the y range is spanned by the tile's
// corners), a few more either side against rounding, within the zero rows around the frame.
std::pair<int, int> rows_reached(const Tile& tile, int h_in) {
    const Passes& p = tile.p;
    double y_lo = 1e300, y_hi = -1e300;
    for (const int v : {tile.v0, tile.v1 - 1}) {
        for (const int u : {tile.c0, tile.c1 - 1}) {
            const double y = p.c * u + p.d * v + p.f;
            y_lo = std::min(y_lo, y);
            y_hi = std::max(y_hi, y);
        }
    }
    return {std::max(-PAD, static_cast<int>(std::floor(y_lo)) - 3),
            std::min(h_in - 1 + PAD, static_cast<int>(std::floor(y_hi)) + 4)};
}

// Pass 1: each frame row resampled at the output's columns into rows (row r0 first): pixel u
// reads from x = k + u with k constant over a stretch, and its fraction drifts by alpha - 1 per
// pixel (nothing, for a turn of a degree), so long runs share one set of weights.
template <typename T, int CN>
void filter_rows(const cv::Mat& src, const Tile& tile, int r0, int r1, std::vector<float>* rows) {
    const Passes& p = tile.p;
    const int c0 = tile.c0;
    const int w_out = tile.c1 - tile.c0;
    const int w_in = src.cols;
    const int h_in = src.rows;
    const size_t row_len = static_cast<size_t>(w_out) * CN;
    std::vector<float> line(static_cast<size_t>(w_in + 2 * PAD) * CN, 0.0f);
    const double g1 = p.alpha - 1.0;
    const int run =
        std::abs(g1) * w_out <= DRIFT ? w_out : std::max(1, static_cast<int>(DRIFT / std::abs(g1)));
    for (int y = std::max(r0, 0); y <= std::min(r1, h_in - 1); ++y) {
        const T* s = src.ptr<T>(y);
        float* l = line.data() + PAD * CN;
        for (int i = 0; i < w_in * CN; ++i) {
            l[i] = static_cast<float>(s[i]);
        }
        float* t = rows->data() + static_cast<size_t>(y - r0) * row_len;
        // u counts the tile's columns from c0, so x - (c0 + u) = k over a stretch.
        stretches(g1 * c0 + p.beta * y + p.gamma, g1, w_out, [&](int u0, int u1, int k, double f) {
            // Only pixels with a tap on the frame: the others stay black.
            const int from = std::max(u0, -2 - k - c0);
            const int to = std::min(u1, w_in + 1 - k - c0);
            for (int a = from; a < to; a += run) {
                const int b = std::min(to, a + run);
                const float frac = static_cast<float>(f + g1 * (0.5 * (a + b - 1) - u0));
                const float* q = line.data() + static_cast<size_t>(PAD + k + c0 + a - 1) * CN;
                filter<float>(q, q + CN, q + 2 * CN, q + 3 * CN, catmull_rom(frac), (b - a) * CN,
                              t + a * CN);
            }
        });
    }
}

// Pass 2: each output row of the tile read down the filtered rows. Along a row the fraction
// moves by c per pixel, so every value has its own weights; from one row to the next it moves by
// only d - 1, so the weights and stretches are made once for a group of rows about its middle.
template <typename T, int CN>
void filter_columns(const std::vector<float>& rows, int r0, int r1, const Tile& tile,
                    const float* pixel_of, cv::Mat& dst) {
    const Passes& p = tile.p;
    const int v0 = tile.v0;
    const int v1 = tile.v1;
    const int c0 = tile.c0;
    const int w_out = tile.c1 - tile.c0;
    const size_t row_len = static_cast<size_t>(w_out) * CN;
    std::vector<float> w(4 * row_len);
    float* w0 = w.data();
    float* w1 = w0 + row_len;
    float* w2 = w1 + row_len;
    float* w3 = w2 + row_len;
    std::vector<Stretch> list;
    const double drift = std::abs(p.d - 1.0);
    const int group = drift * BAND <= DRIFT ? BAND : std::max(1, static_cast<int>(DRIFT / drift));
    for (int v = v0; v < v1; ++v) {
        if ((v - v0) % group == 0) {
            const int mid = v + (std::min(group, v1 - v) - 1) / 2;
            list.clear();
            stretches(p.c * c0 + p.d * mid + p.f, p.c, w_out, [&](int u0, int u1, int k, double f) {
                list.push_back({u0, u1, k - mid});
                const int j0 = u0 * CN;
                const float ff = static_cast<float>(f);
                const float c = static_cast<float>(p.c);
                for (int j = 0; j < (u1 - u0) * CN; ++j) {
                    const Weights ww = catmull_rom(ff + c * pixel_of[j]);
                    w0[j0 + j] = ww.w0;
                    w1[j0 + j] = ww.w1;
                    w2[j0 + j] = ww.w2;
                    w3[j0 + j] = ww.w3;
                }
            });
        }
        T* o = dst.ptr<T>(v) + static_cast<size_t>(c0) * CN;
        for (const Stretch& st : list) {
            const int k = st.k + v;
            if (k - 1 < r0 || k + 2 > r1) {
                continue;  // every tap off the frame
            }
            const size_t j0 = static_cast<size_t>(st.u0) * CN;
            const float* t = rows.data() + static_cast<size_t>(k - 1 - r0) * row_len + j0;
            filter<T>(t, t + row_len, t + 2 * row_len, t + 3 * row_len, w0 + j0, w1 + j0, w2 + j0,
                      w3 + j0, (st.u1 - st.u0) * CN, o + j0);
        }
    }
}

template <typename T, int CN>
void warp_tile(const cv::Mat& src, const Tile& tile, const float* pixel_of, cv::Mat& dst) {
    const size_t row_len = static_cast<size_t>(tile.c1 - tile.c0) * CN;
    for (int v = tile.v0; v < tile.v1; ++v) {
        std::fill_n(dst.ptr<T>(v) + static_cast<size_t>(tile.c0) * CN, row_len, T(0));
    }
    const auto [r0, r1] = rows_reached(tile, src.rows);
    if (r0 > r1) {
        return;
    }
    std::vector<float> rows(static_cast<size_t>(r1 - r0 + 1) * row_len, 0.0f);
    filter_rows<T, CN>(src, tile, r0, r1, &rows);
    filter_columns<T, CN>(rows, r0, r1, tile, pixel_of, dst);
}

thread_local bool warps_alone = false;

template <typename T, int CN>
void warp_all(const cv::Mat& src, const std::vector<Tile>& tiles, cv::Mat& dst) {
    std::vector<float> pixel_of(static_cast<size_t>(dst.cols) * CN);
    for (size_t j = 0; j < pixel_of.size(); ++j) {
        pixel_of[j] = static_cast<float>(j / CN);
    }
    const auto warp = [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            warp_tile<T, CN>(src, tiles[static_cast<size_t>(i)], pixel_of.data(), dst);
        }
    };
    const cv::Range all(0, static_cast<int>(tiles.size()));
    if (warps_alone) {
        warp(all);
    } else {
        cv::parallel_for_(all, warp);
    }
}

template <typename T>
bool warp_depth(const cv::Mat& src, const std::vector<Tile>& p, cv::Mat& dst) {
    switch (src.channels()) {
        case 1:
            warp_all<T, 1>(src, p, dst);
            return true;
        case 2:
            warp_all<T, 2>(src, p, dst);
            return true;
        case 3:
            warp_all<T, 3>(src, p, dst);
            return true;
        case 4:
            warp_all<T, 4>(src, p, dst);
            return true;
        default:
            return false;
    }
}

// The passes of the affine map x = a u + b v + e, y = c u + d v + f (output -> frame), or false
// when the two passes would handle it badly: beyond a few tens of degrees of turn, or with
// scales far from the frame's own, the first pass's one-dimensional filter would blur or alias
// more than a two-dimensional kernel, and positions could leave the frame's reach.
bool passes_of(double a, double b, double e, double c, double d, double f, double reach,
               Passes* p) {
    for (const double v : {a, b, c, d, e, f}) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    if (d < 0.9 || d > 1.1 || std::abs(e) > reach || std::abs(f) > reach) {
        return false;
    }
    *p = Passes{a, b, c, d, e, f, a - b * c / d, b / d, e - b * f / d};
    return p->alpha >= 0.9 && p->alpha <= 1.1 && std::abs(p->beta) <= 0.5 && std::abs(c) <= 0.5;
}

// Largest departure, in frame pixels, of a homography (output -> frame) from an affine map over
// a tile, where the affine map is the homography's tangent at the tile's centre.
constexpr double TANGENT_TOLERANCE = 1.0 / 256.0;
// Tiles are split across no further than this: a homography that bends more within it is
// left to OpenCV.
constexpr int MIN_TILE = 32;

bool tangent_tile(const cv::Matx33d& h, int v0, int v1, int c0, int c1, double reach, Tile* tile) {
    const double uc = 0.5 * (c0 + c1 - 1);
    const double vc = 0.5 * (v0 + v1 - 1);
    const auto at = [&](double u, double v) {
        const double w = h(2, 0) * u + h(2, 1) * v + h(2, 2);
        return cv::Point2d((h(0, 0) * u + h(0, 1) * v + h(0, 2)) / w,
                           (h(1, 0) * u + h(1, 1) * v + h(1, 2)) / w);
    };
    const double w = h(2, 0) * uc + h(2, 1) * vc + h(2, 2);
    if (!std::isfinite(w) || std::abs(w) < 1e-9) {
        return false;
    }
    const cv::Point2d m = at(uc, vc);
    // Derivatives of (h0 u + h1 v + h2) / w at the centre.
    const double xu = (h(0, 0) - m.x * h(2, 0)) / w;
    const double xv = (h(0, 1) - m.x * h(2, 1)) / w;
    const double yu = (h(1, 0) - m.y * h(2, 0)) / w;
    const double yv = (h(1, 1) - m.y * h(2, 1)) / w;
    double worst = 0.0;
    for (const double u : {static_cast<double>(c0), static_cast<double>(c1 - 1)}) {
        for (const double v : {static_cast<double>(v0), static_cast<double>(v1 - 1)}) {
            const cv::Point2d e = at(u, v);
            const double ax = m.x + xu * (u - uc) + xv * (v - vc);
            const double ay = m.y + yu * (u - uc) + yv * (v - vc);
            worst = std::max({worst, std::abs(e.x - ax), std::abs(e.y - ay)});
        }
    }
    if (!(worst <= TANGENT_TOLERANCE)) {
        return false;
    }
    tile->v0 = v0;
    tile->v1 = v1;
    tile->c0 = c0;
    tile->c1 = c1;
    return passes_of(xu, xv, m.x - xu * uc - xv * vc, yu, yv, m.y - yu * uc - yv * vc, reach,
                     &tile->p);
}

// The tiles of a band [v0, v1) x [c0, c1): the whole band when the homography is affine enough
// across it, else its halves side by side.
bool band_tiles(const cv::Matx33d& h, int v0, int v1, int c0, int c1, double reach,
                std::vector<Tile>* tiles) {
    Tile tile{};
    if (tangent_tile(h, v0, v1, c0, c1, reach, &tile)) {
        tiles->push_back(tile);
        return true;
    }
    if (c1 - c0 < 2 * MIN_TILE) {
        return false;
    }
    const int half = c0 + (c1 - c0) / 2;
    return band_tiles(h, v0, v1, c0, half, reach, tiles) &&
           band_tiles(h, v0, v1, half, c1, reach, tiles);
}

bool warp_tiles(const cv::Mat& frame, const std::vector<Tile>& tiles, cv::Size size, cv::Mat* out) {
    cv::Mat dst(size, frame.type());
    bool done = false;
    switch (frame.depth()) {
        case CV_8U:
            done = warp_depth<std::uint8_t>(frame, tiles, dst);
            break;
        case CV_16U:
            done = warp_depth<std::uint16_t>(frame, tiles, dst);
            break;
        default:
            done = warp_depth<float>(frame, tiles, dst);
            break;
    }
    if (done) {
        *out = dst;
    }
    return done;
}

bool usable(const cv::Mat& frame, cv::Size size) {
    return !frame.empty() && size.width > 0 && size.height > 0 &&
           (frame.depth() == CV_8U || frame.depth() == CV_16U || frame.depth() == CV_32F) &&
           frame.channels() <= 4;
}

double reach_of(const cv::Mat& frame, cv::Size size) {
    return 4.0 * (frame.cols + frame.rows + size.width + size.height);
}

}  // namespace

void set_warps_on_this_thread(bool alone) {
    warps_alone = alone;
}

bool warp_affine_two_pass(const cv::Mat& frame, const cv::Mat& m, cv::Size size, cv::Mat* out) {
    if (!usable(frame, size) || m.rows != 2 || m.cols != 3) {
        return false;
    }
    cv::Mat m64;
    m.convertTo(m64, CV_64F);
    const double det =
        m64.at<double>(0, 0) * m64.at<double>(1, 1) - m64.at<double>(0, 1) * m64.at<double>(1, 0);
    if (!std::isfinite(det) || std::abs(det) < 1e-6) {
        return false;
    }
    cv::Mat inv;
    cv::invertAffineTransform(m64, inv);
    Passes p{};
    if (!passes_of(inv.at<double>(0, 0), inv.at<double>(0, 1), inv.at<double>(0, 2),
                   inv.at<double>(1, 0), inv.at<double>(1, 1), inv.at<double>(1, 2),
                   reach_of(frame, size), &p)) {
        return false;
    }
    std::vector<Tile> tiles;
    for (int v = 0; v < size.height; v += BAND) {
        tiles.push_back({v, std::min(size.height, v + BAND), 0, size.width, p});
    }
    return warp_tiles(frame, tiles, size, out);
}

bool warp_perspective_two_pass(const cv::Mat& frame, const cv::Mat& m, cv::Size size,
                               cv::Mat* out) {
    if (!usable(frame, size) || m.rows != 3 || m.cols != 3) {
        return false;
    }
    cv::Matx33d h;
    cv::Mat(m).convertTo(cv::Mat(h, false), CV_64F);
    const double det = cv::determinant(h);
    if (!std::isfinite(det) || std::abs(det) < 1e-12) {
        return false;
    }
    const cv::Matx33d inv = h.inv();
    std::vector<Tile> tiles;
    for (int v = 0; v < size.height; v += BAND) {
        if (!band_tiles(inv, v, std::min(size.height, v + BAND), 0, size.width,
                        reach_of(frame, size), &tiles)) {
            return false;
        }
    }
    return warp_tiles(frame, tiles, size, out);
}

}  // namespace nightcomb
