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
// The finest layer this many times the spectrum's noise floor: detail, not noise, fills it.
constexpr double kTextured = 4.0;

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

// Where the noise is measured, as a weight: a planet's disc (one blob holding most of the lit
// area) softened, so its edge is no jump for the transform. None (everywhere) when the object
// fills the frame, or on stars: their sky is where the noise shows, their cores are detail.
cv::Mat noise_weight(const cv::Mat& lit) {
    if (lit.empty()) {
        return cv::Mat();
    }
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    const int n = cv::connectedComponentsWithStats(lit, labels, stats, centroids, 8, CV_32S);
    int largest = 0;
    for (int i = 1; i < n; ++i) {
        largest = std::max(largest, stats.at<int>(i, cv::CC_STAT_AREA));
    }
    if (largest < 0.8 * cv::countNonZero(lit)) {
        return cv::Mat();
    }
    cv::Mat w;
    lit.convertTo(w, CV_32F, 1.0 / 255.0);
    cv::erode(w, w, cv::Mat::ones(9, 9, CV_8U));
    cv::GaussianBlur(w, w, cv::Size(), 4.0, 4.0, cv::BORDER_REFLECT_101);
    return w;
}

namespace {

// The blur to undo, whether it is worth undoing, and which measure of the noise the stopping
// rule waits for.
struct BlurChoice {
    double sigma = 0;
    bool worth_undoing = false;
    bool spectral_noise = false;
};

BlurChoice choose_blur(const cv::Mat& grey, const cv::Mat& lit, const cv::Mat& weight,
                       double rounding) {
    // Two measures of the noise. The finest à trous layer's takes a textured surface's detail
    // for noise, several times too much, but the edge and star measures are set to its scale;
    // the spectrum's highest frequencies hold only noise in a blurred stack, and it is what the
    // deconvolution raises.
    const double layer_noise = std::sqrt(sq(noise_sigma(grey, lit)[0]) + rounding / 3.0);
    const double grey_noise = std::sqrt(sq(spectral_noise_sigma(grey, weight)[0]) + rounding / 3.0);
    const PsfEstimate edges = estimate_psf_width(grey, layer_noise);
    const PsfEstimate spectrum = estimate_psf_from_spectrum(grey, weight, grey_noise);
    // How far the stack's finest layer stands above its noise: a rough surface fills it with
    // detail, a smooth scene or a planet leaves little beside the noise there.
    const bool textured = layer_noise > kTextured * grey_noise;
    // A textured surface's edges understate its blur (its shading has corners sharper than any
    // step) or are too few to measure; the spectrum's bend finds it there. Only there: on a
    // smooth scene the object's own fall-off bends the spectrum too and reads as blur.
    const bool measured = edges.ok || (textured && spectrum.ok);
    const double width = textured && spectrum.ok && !edges.from_stars
                             ? std::max(edges.ok ? edges.sigma_px : 0.0, spectrum.sigma_px)
                             : edges.sigma_px;
    BlurChoice chosen;
    chosen.sigma = kSigmaShare * width;
    chosen.worth_undoing = measured && chosen.sigma >= kSmallestSigma;
    // On a textured surface the finest layer is detail, and only the spectrum's floor is noise.
    // Elsewhere the layer's measure: the floor misses noise the registration's resampling
    // smoothed, which the deconvolution raises all the same.
    chosen.spectral_noise = textured && !edges.from_stars;
    return chosen;
}

// The noise variance per channel value the stopping rule waits for.
double stopping_variance(const cv::Mat& f, const cv::Mat& lit, const cv::Mat& weight,
                         double rounding, bool spectral_noise) {
    const cv::Scalar noise =
        spectral_noise ? spectral_noise_sigma(f, weight) : noise_sigma(f, lit);
    double variance = 0;
    for (int c = 0; c < f.channels(); ++c) {
        // The measured noise already holds the rounding of a noisy integer stack; only a
        // clean one, whose flat parts measure none, needs it counted.
        variance += std::max(sq(noise[c]), rounding) / f.channels();
    }
    return variance;
}

// Steps until the re-blurred estimate is fitted down to the noise, stops gaining, or the cap
// is reached; estimate is left at the last step that was worth taking. Returns the steps kept.
int iterate_to_noise(const Positive& p, double sigma, const cv::Mat& lit, double variance,
                     cv::Mat& estimate, DeconvolutionStop& stop) {
    int done = 0;
    double previous = -1.0;
    stop = DeconvolutionStop::Cap;
    while (done < kMaxIterations) {
        // step gives next a fresh buffer, so estimate stays as it was without a copy.
        cv::Mat next = estimate;
        const double residual = step(p, next, sigma, lit);
        if (residual <= kDiscrepancy * variance) {
            stop = DeconvolutionStop::Noise;
            break;
        }
        if (previous >= 0 && previous - residual < kStall * variance) {
            stop = DeconvolutionStop::Stalled;
            break;
        }
        previous = residual;
        estimate = next;
        ++done;
    }
    return done;
}

}  // namespace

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
    const cv::Mat weight = noise_weight(lit);
    // Rounding to integers is noise too, and the only noise of a clean integer stack.
    const double rounding = image.depth() == CV_32F ? 0.0 : 1.0 / 12.0;
    const BlurChoice chosen = choose_blur(grey, lit, weight, rounding);
    if (chosen.worth_undoing) {
        const double variance = stopping_variance(f, lit, weight, rounding, chosen.spectral_noise);
        const Positive p = make_positive(f);
        cv::Mat estimate = p.data.clone();
        const int done = iterate_to_noise(p, chosen.sigma, lit, variance, estimate, made.stop);
        if (done > 0) {
            f = estimate - p.offset;
            made.applied = true;
            made.sigma_px = chosen.sigma;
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
