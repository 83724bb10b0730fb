#include "stacking/finishing/ChannelAlignment.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace nightcomb {

namespace {

// Below this a resampling would blur more than the shift it undoes costs.
constexpr double kNegligible = 0.02;
constexpr int kMaxSteps = 20;
constexpr double kSettled = 1e-3;
// A channel that matches the green this poorly (correlation after the brightness fit) holds
// other detail: its shift would mean nothing.
constexpr double kMinMatch = 0.5;
// Both images are smoothed alike before measuring: the shift is the same, the noise and the
// sampling's aliasing much smaller.
constexpr double kSmooth = 1.0;

cv::Mat smoothed_plane(const cv::Mat& plane) {
    cv::Mat f;
    plane.convertTo(f, CV_32F);
    cv::GaussianBlur(f, f, cv::Size(), kSmooth, kSmooth, cv::BORDER_REFLECT_101);
    return f;
}

// Lanczos-3 weights of the six pixels around a point a fraction f past a pixel (taps -2..3),
// summing to 1. OpenCV's warps look the fraction up in steps of 1/32 px, too coarse for a
// measure to a hundredth of a pixel; a pure shift is one separable filter at any fraction.
cv::Mat lanczos_taps(double f) {
    cv::Mat k(6, 1, CV_64F);
    double sum = 0;
    for (int t = -2; t <= 3; ++t) {
        const double x = t - f;
        double w = 1.0;
        if (std::abs(x) > 1e-9) {
            const double px = CV_PI * x;
            w = std::sin(px) / px * std::sin(px / 3.0) / (px / 3.0);
        }
        k.at<double>(t + 2) = w;
        sum += w;
    }
    return k / sum;
}

cv::Mat moved(const cv::Mat& plane, cv::Point2d d) {
    // out(p) = plane(p + d): the channel's point that belongs at p in the green.
    const int pad = static_cast<int>(std::ceil(MAX_CHANNEL_SHIFT_PX)) + 4;
    const int nx = static_cast<int>(std::floor(d.x));
    const int ny = static_cast<int>(std::floor(d.y));
    cv::Mat padded;
    cv::copyMakeBorder(plane, padded, pad, pad, pad, pad, cv::BORDER_REFLECT_101);
    const cv::Rect at(pad + nx - 2, pad + ny - 2, plane.cols + 5, plane.rows + 5);
    cv::Mat filtered;
    cv::sepFilter2D(padded(at), filtered, plane.depth() == CV_64F ? CV_64F : CV_32F,
                    lanczos_taps(d.x - nx), lanczos_taps(d.y - ny), cv::Point(0, 0), 0,
                    cv::BORDER_CONSTANT);
    cv::Mat out;
    filtered(cv::Rect(0, 0, plane.cols, plane.rows)).convertTo(out, plane.type());
    return out;
}

// Lucas-Kanade with a brightness model: c(p + d) = a g(p) + b over the inner region. Returns
// false when it does not settle, leaves the search range or matches too poorly.
bool refine(const cv::Mat& g, const cv::Mat& c, const cv::Mat& weight, cv::Point2d* d) {
    const int margin = static_cast<int>(std::ceil(MAX_CHANNEL_SHIFT_PX)) + 4;
    if (g.cols <= 2 * margin + 8 || g.rows <= 2 * margin + 8) {
        return false;
    }
    const cv::Rect inner(margin, margin, g.cols - 2 * margin, g.rows - 2 * margin);
    const cv::Mat gi = g(inner);
    const cv::Mat wi = weight(inner);
    for (int step = 0; step < kMaxSteps; ++step) {
        const cv::Mat cd = moved(c, *d);
        cv::Mat gx;
        cv::Mat gy;
        cv::Sobel(cd, gx, CV_32F, 1, 0, 3, 1.0 / 8.0);
        cv::Sobel(cd, gy, CV_32F, 0, 1, 3, 1.0 / 8.0);
        // Unknowns (dx, dy, a, b): gx dx + gy dy - a g - b = -c_d.
        cv::Matx44d h = cv::Matx44d::zeros();
        cv::Vec4d rhs(0, 0, 0, 0);
        for (int y = 0; y < inner.height; ++y) {
            const float* pg = gi.ptr<float>(y);
            const float* pc = cd.ptr<float>(y + inner.y) + inner.x;
            const float* px = gx.ptr<float>(y + inner.y) + inner.x;
            const float* py = gy.ptr<float>(y + inner.y) + inner.x;
            const uchar* pw = wi.ptr<uchar>(y);
            for (int x = 0; x < inner.width; ++x) {
                if (!pw[x]) {
                    continue;
                }
                const cv::Vec4d j(px[x], py[x], -pg[x], -1.0);
                for (int r = 0; r < 4; ++r) {
                    for (int k = r; k < 4; ++k) {
                        h(r, k) += j[r] * j[k];
                    }
                    rhs[r] -= j[r] * pc[x];
                }
            }
        }
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < r; ++k) {
                h(r, k) = h(k, r);
            }
        }
        cv::Vec4d x;
        if (!cv::solve(h, rhs, x, cv::DECOMP_CHOLESKY)) {
            return false;
        }
        *d += cv::Point2d(x[0], x[1]);
        if (std::abs(d->x) > MAX_CHANNEL_SHIFT_PX || std::abs(d->y) > MAX_CHANNEL_SHIFT_PX) {
            return false;
        }
        if (std::hypot(x[0], x[1]) < kSettled) {
            cv::Mat a;
            cv::Mat b;
            moved(c, *d)(inner).convertTo(a, CV_64F);
            gi.convertTo(b, CV_64F);
            cv::Scalar ma;
            cv::Scalar sa;
            cv::Scalar mb;
            cv::Scalar sb;
            cv::meanStdDev(a, ma, sa, wi);
            cv::meanStdDev(b, mb, sb, wi);
            if (sa[0] <= 0 || sb[0] <= 0) {
                return false;
            }
            const double correlation =
                cv::mean((a - ma[0]).mul(b - mb[0]), wi)[0] / (sa[0] * sb[0]);
            return correlation >= kMinMatch;
        }
    }
    return false;
}

// Where the shift is measured. A planet's colours differ inside the disc (Jupiter's belts are
// dark in blue, faint in red), which no brightness fit takes out and which pulls the shift by a
// quarter of a pixel; its limb is the same edge in every colour. On a disc on black only a band
// along the limb counts, elsewhere (a surface filling the frame) every pixel.
cv::Mat measured_area(const cv::Mat& g) {
    cv::Mat all(g.size(), CV_8U, cv::Scalar(255));
    double lo = 0;
    double hi = 0;
    cv::minMaxLoc(g, &lo, &hi);
    if (hi <= lo) {
        return all;
    }
    const cv::Mat object = g > lo + 0.2 * (hi - lo);
    const double share = cv::countNonZero(object) / static_cast<double>(g.total());
    if (share > 0.6 || share < 0.002) {
        return all;
    }
    const cv::Mat ring = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9));
    cv::Mat outer;
    cv::Mat core;
    cv::dilate(object, outer, ring);
    cv::erode(object, core, ring);
    cv::Mat band = outer & ~core;
    if (cv::countNonZero(band) < 200) {
        return all;
    }
    return band;
}

bool shift_of(const cv::Mat& g, const cv::Mat& c, const cv::Mat& area, cv::Point2d* d) {
    cv::Mat window;
    cv::createHanningWindow(window, g.size(), CV_32F);
    // Where the channel's content sits against the green: phase correlation to start with. On
    // copies: when the size is already one the DFT likes, OpenCV 4.6 multiplies the window into
    // the images it was handed.
    *d = cv::phaseCorrelate(g.clone(), c.clone(), window);
    if (!std::isfinite(d->x) || !std::isfinite(d->y) || std::abs(d->x) > MAX_CHANNEL_SHIFT_PX ||
        std::abs(d->y) > MAX_CHANNEL_SHIFT_PX) {
        *d = cv::Point2d(0, 0);
    }
    return refine(g, c, area, d);
}

}  // namespace

ChannelShifts measure_channel_shifts(const cv::Mat& bgr) {
    ChannelShifts out;
    if (bgr.empty() || bgr.channels() != 3) {
        return out;
    }
    std::vector<cv::Mat> planes;
    cv::split(bgr, planes);
    const cv::Mat g = smoothed_plane(planes[1]);
    cv::Scalar mean;
    cv::Scalar dev;
    cv::meanStdDev(g, mean, dev);
    if (dev[0] <= 0) {
        return out;
    }
    const cv::Mat area = measured_area(g);
    // Red and blue are measured side by side, each on its own: the job's thread has the machine
    // to itself at this point.
    const int plane_of[2] = {2, 0};
    cv::Point2d found[2];
    bool ok[2] = {false, false};
    cv::parallel_for_(cv::Range(0, 2), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            ok[i] = shift_of(g, smoothed_plane(planes[static_cast<size_t>(plane_of[i])]), area,
                             &found[i]);
        }
    });
    if (!ok[0] || !ok[1]) {
        return out;
    }
    out.measured = true;
    out.red = found[0];
    out.blue = found[1];
    return out;
}

cv::Mat shifted_onto_green(const cv::Mat& bgr, const ChannelShifts& shifts) {
    CV_Assert(bgr.channels() == 3);
    std::vector<cv::Mat> planes;
    cv::split(bgr, planes);
    const auto place = [](cv::Mat& plane, cv::Point2d d) {
        if (std::hypot(d.x, d.y) >= kNegligible) {
            plane = moved(plane, d);
        }
    };
    cv::parallel_for_(cv::Range(0, 2), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i) {
            i == 0 ? place(planes[2], shifts.red) : place(planes[0], shifts.blue);
        }
    });
    cv::Mat out;
    cv::merge(planes, out);
    return out;
}

cv::Mat align_channels(const cv::Mat& bgr, ChannelShifts* shifts) {
    const ChannelShifts measured = measure_channel_shifts(bgr);
    if (shifts) {
        *shifts = measured;
    }
    return measured.measured ? shifted_onto_green(bgr, measured) : bgr;
}

}  // namespace nightcomb
