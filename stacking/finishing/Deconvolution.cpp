#include "stacking/finishing/Deconvolution.h"

#include "stacking/finishing/NoiseLevel.h"
#include "stacking/finishing/PsfWidth.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace nightcomb {

namespace {

// Below this the stack is about as sharp as its sampling; nothing worth the noise is gained.
constexpr double kSmallestSigma = 0.45;
// The measured width is shrunk: an underestimated blur is undone in part, an overestimated one
// rings, so errors are made on the side that cannot hurt.
constexpr double kSigmaShare = 0.85;
constexpr int kMaxIterations = 100;
// Stop once the re-blurred estimate is this close to the stack (mean square, in noise
// variances): closer, it is being fitted to the noise.
constexpr double kDiscrepancy = 1.0;
// An underestimated blur is never fitted down to the noise: once a step gains less than this
// share of the noise variance, more steps only cost time and raise the noise.
constexpr double kStall = 0.03;

cv::Mat blur(const cv::Mat& m, double sigma) {
    cv::Mat out;
    cv::GaussianBlur(m, out, cv::Size(), sigma, sigma, cv::BORDER_REFLECT_101);
    return out;
}

// Richardson-Lucy needs positive data: a float stack may have a negative sky after
// background subtraction, and a black sky has zeros the ratio would divide by.
// Each channel gets its own pedestal, so a channel is deconvolved as it would be alone.
struct Positive {
    cv::Mat data;
    cv::Scalar offset = cv::Scalar::all(0.0);
    double floor = 0;
};

Positive make_positive(const cv::Mat& image_f32) {
    Positive p;
    std::vector<cv::Mat> channels;
    cv::split(image_f32, channels);
    double top = 0;
    for (size_t c = 0; c < channels.size(); ++c) {
        double lo = 0;
        double hi = 0;
        cv::minMaxLoc(channels[c], &lo, &hi);
        p.offset[static_cast<int>(c)] = lo < 0 ? -lo : 0.0;
        top = std::max(top, hi + p.offset[static_cast<int>(c)]);
    }
    p.floor = 1e-4 * std::max(top, 1e-6);
    p.data = cv::max(image_f32 + p.offset, p.floor);
    return p;
}

// One step; returns the mean square residual of the estimate it started from (over mask, where
// the noise was measured). The new estimate is a fresh buffer.
double step(const Positive& p, cv::Mat& estimate, double sigma, const cv::Mat& mask = cv::Mat()) {
    const cv::Mat reblurred = cv::max(blur(estimate, sigma), p.floor);
    const double count = mask.empty() ? static_cast<double>(p.data.total())
                                      : static_cast<double>(cv::countNonZero(mask));
    const double residual = cv::norm(p.data, reblurred, cv::NORM_L2SQR, mask) /
                            std::max(1.0, count * p.data.channels());
    cv::Mat ratio;
    cv::divide(p.data, reblurred, ratio);
    // Into a new buffer: a matrix expression assigned to estimate would be written into the
    // buffer it may share with the caller's last accepted estimate.
    cv::Mat updated;
    cv::multiply(estimate, blur(ratio, sigma), updated);
    estimate = updated;
    return residual;
}

cv::Mat as_float(const cv::Mat& image) {
    if (image.depth() == CV_32F) {
        return image;
    }
    cv::Mat out;
    image.convertTo(out, CV_32F);
    return out;
}

cv::Mat grey_of_float(const cv::Mat& f) {
    if (f.channels() == 1) {
        return f;
    }
    cv::Mat grey;
    cv::transform(f, grey, cv::Matx<float, 1, 3>(1.0f / 3, 1.0f / 3, 1.0f / 3));
    return grey;
}

double sq(double x) {
    return x * x;
}

// Where the object is: brighter than the image's mean once smoothed. Empty (everywhere) when
// that leaves too few pixels to measure the noise on.
cv::Mat lit_area(const cv::Mat& grey) {
    cv::Mat smooth;
    cv::GaussianBlur(grey, smooth, cv::Size(), 2.0, 2.0, cv::BORDER_REFLECT_101);
    cv::Mat mask = smooth > cv::mean(grey)[0];
    if (cv::countNonZero(mask) < 2000) {
        return cv::Mat();
    }
    return mask;
}

}  // namespace

cv::Mat richardson_lucy(const cv::Mat& image_f32, double sigma_px, int iterations) {
    CV_Assert(image_f32.depth() == CV_32F);
    if (image_f32.empty() || sigma_px <= 0 || iterations <= 0) {
        return image_f32.clone();
    }
    const Positive p = make_positive(image_f32);
    cv::Mat estimate = p.data.clone();
    for (int i = 0; i < iterations; ++i) {
        step(p, estimate, sigma_px);
    }
    return estimate - p.offset;
}

cv::Mat deconvolve_automatically(const cv::Mat& image, DeconvolutionChoice* choice) {
    DeconvolutionChoice made;
    cv::Mat f = as_float(image).clone();
    if (f.empty() || (f.channels() != 1 && f.channels() != 3)) {
        if (choice) {
            *choice = made;
        }
        return f;
    }
    const cv::Mat grey = grey_of_float(f);
    // The noise that matters is the object's: a planet's black sky, clipped at zero, has
    // almost none and would make the stopping rule wait for ever.
    const cv::Mat lit = lit_area(grey);
    // Rounding to integers is noise too, and the only noise of a clean integer stack.
    const double rounding = image.depth() == CV_32F ? 0.0 : 1.0 / 12.0;
    const double grey_noise = std::sqrt(sq(noise_sigma(grey, lit)[0]) + rounding / 3.0);
    const PsfEstimate psf = estimate_psf_width(grey, grey_noise);
    const double sigma = kSigmaShare * psf.sigma_px;
    if (psf.ok && sigma >= kSmallestSigma) {
        const cv::Scalar noise = noise_sigma(f, lit);
        double variance = 0;
        for (int c = 0; c < f.channels(); ++c) {
            // The measured noise already holds the rounding of a noisy integer stack; only a
            // clean one, whose flat parts measure none, needs it counted.
            variance += std::max(sq(noise[c]), rounding) / f.channels();
        }
        const Positive p = make_positive(f);
        cv::Mat estimate = p.data.clone();
        int done = 0;
        double previous = -1.0;
        made.stop = DeconvolutionStop::Cap;
        while (done < kMaxIterations) {
            // step gives next a fresh buffer, so estimate stays as it was without a copy.
            cv::Mat next = estimate;
            const double residual = step(p, next, sigma, lit);
            if (residual <= kDiscrepancy * variance) {
                made.stop = DeconvolutionStop::Noise;
                break;
            }
            if (previous >= 0 && previous - residual < kStall * variance) {
                made.stop = DeconvolutionStop::Stalled;
                break;
            }
            previous = residual;
            estimate = next;
            ++done;
        }
        if (done > 0) {
            f = estimate - p.offset;
            made.applied = true;
            made.sigma_px = sigma;
            made.iterations = done;
        } else {
            made.stop = DeconvolutionStop::NotRun;
        }
    }
    if (choice) {
        *choice = made;
    }
    return f;
}

}  // namespace nightcomb
