#include "stacking/registration/TwoPassWarp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <type_traits>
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

template <typename T, int CN>
void warp_band(const cv::Mat& src, const Passes& p, const float* pixel_of, int v0, int v1,
               cv::Mat& dst) {
    const int w_out = dst.cols;
    const int w_in = src.cols;
    const int h_in = src.rows;
    // The frame rows this band's taps can reach (the y range is spanned by the band's corners),
    // a few more either side against rounding, within the zero rows around the frame.
    double y_lo = 1e300, y_hi = -1e300;
    for (const int v : {v0, v1 - 1}) {
        for (const int u : {0, w_out - 1}) {
            const double y = p.c * u + p.d * v + p.f;
            y_lo = std::min(y_lo, y);
            y_hi = std::max(y_hi, y);
        }
    }
    const int r0 = std::max(-PAD, static_cast<int>(std::floor(y_lo)) - 3);
    const int r1 = std::min(h_in - 1 + PAD, static_cast<int>(std::floor(y_hi)) + 4);
    const size_t row_len = static_cast<size_t>(w_out) * CN;
    for (int v = v0; v < v1; ++v) {
        std::fill_n(dst.ptr<T>(v), row_len, T(0));
    }
    if (r0 > r1) {
        return;
    }
    std::vector<float> rows(static_cast<size_t>(r1 - r0 + 1) * row_len, 0.0f);
    std::vector<float> line(static_cast<size_t>(w_in + 2 * PAD) * CN, 0.0f);

    // Pass 1: each frame row resampled at the output's columns: pixel u reads from x = k + u
    // with k constant over a stretch, and its fraction drifts by alpha - 1 per pixel (nothing,
    // for a turn of a degree), so long runs share one set of weights.
    const double g1 = p.alpha - 1.0;
    const int run =
        std::abs(g1) * w_out <= DRIFT ? w_out : std::max(1, static_cast<int>(DRIFT / std::abs(g1)));
    for (int y = std::max(r0, 0); y <= std::min(r1, h_in - 1); ++y) {
        const T* s = src.ptr<T>(y);
        float* l = line.data() + PAD * CN;
        for (int i = 0; i < w_in * CN; ++i) {
            l[i] = static_cast<float>(s[i]);
        }
        float* t = rows.data() + static_cast<size_t>(y - r0) * row_len;
        stretches(p.beta * y + p.gamma, g1, w_out, [&](int u0, int u1, int k, double f) {
            // Only pixels with a tap on the frame: the others stay black.
            const int from = std::max(u0, -2 - k);
            const int to = std::min(u1, w_in + 1 - k);
            for (int a = from; a < to; a += run) {
                const int b = std::min(to, a + run);
                const float frac = static_cast<float>(f + g1 * (0.5 * (a + b - 1) - u0));
                const float* q = line.data() + static_cast<size_t>(PAD + k + a - 1) * CN;
                filter<float>(q, q + CN, q + 2 * CN, q + 3 * CN, catmull_rom(frac), (b - a) * CN,
                              t + a * CN);
            }
        });
    }

    // Pass 2: each output row read down the filtered rows. Along a row the fraction moves by c
    // per pixel, so every value has its own weights; from one row to the next it moves by only
    // d - 1, so the weights and stretches are made once for a group of rows about its middle.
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
            stretches(p.d * mid + p.f, p.c, w_out, [&](int u0, int u1, int k, double f) {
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
        T* o = dst.ptr<T>(v);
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
void warp_all(const cv::Mat& src, const Passes& p, cv::Mat& dst) {
    std::vector<float> pixel_of(static_cast<size_t>(dst.cols) * CN);
    for (size_t j = 0; j < pixel_of.size(); ++j) {
        pixel_of[j] = static_cast<float>(j / CN);
    }
    const int bands = (dst.rows + BAND - 1) / BAND;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
            warp_band<T, CN>(src, p, pixel_of.data(), b * BAND, std::min(dst.rows, (b + 1) * BAND),
                             dst);
        }
    });
}

template <typename T>
bool warp_depth(const cv::Mat& src, const Passes& p, cv::Mat& dst) {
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

}  // namespace

bool warp_affine_two_pass(const cv::Mat& frame, const cv::Mat& m, cv::Size size, cv::Mat* out) {
    if (frame.empty() || size.width <= 0 || size.height <= 0 || m.rows != 2 || m.cols != 3 ||
        (frame.depth() != CV_8U && frame.depth() != CV_16U && frame.depth() != CV_32F) ||
        frame.channels() > 4) {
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
    p.a = inv.at<double>(0, 0);
    p.b = inv.at<double>(0, 1);
    p.e = inv.at<double>(0, 2);
    p.c = inv.at<double>(1, 0);
    p.d = inv.at<double>(1, 1);
    p.f = inv.at<double>(1, 2);
    for (const double v : {p.a, p.b, p.c, p.d, p.e, p.f}) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    // The first pass resamples along frame rows at a slope set by the turn; beyond a few tens of
    // degrees, or with scales far from the frame's own, its one-dimensional filter would blur or
    // alias more than a two-dimensional kernel, and positions could leave 32-bit range.
    if (p.d < 0.9 || p.d > 1.1) {
        return false;
    }
    p.alpha = p.a - p.b * p.c / p.d;
    p.beta = p.b / p.d;
    p.gamma = p.e - p.b * p.f / p.d;
    if (p.alpha < 0.9 || p.alpha > 1.1 || std::abs(p.beta) > 0.5 || std::abs(p.c) > 0.5) {
        return false;
    }
    const double reach = 4.0 * (frame.cols + frame.rows + size.width + size.height);
    if (std::abs(p.e) > reach || std::abs(p.f) > reach) {
        return false;
    }
    cv::Mat dst(size, frame.type());
    bool done = false;
    switch (frame.depth()) {
        case CV_8U:
            done = warp_depth<std::uint8_t>(frame, p, dst);
            break;
        case CV_16U:
            done = warp_depth<std::uint16_t>(frame, p, dst);
            break;
        default:
            done = warp_depth<float>(frame, p, dst);
            break;
    }
    if (done) {
        *out = dst;
    }
    return done;
}

}  // namespace nightcomb
