/*
 * Measures noise per channel in two independent ways. noise_sigma subtracts a one-level smoothing
 * from the image and passes the difference to layer_one_noise, whose median absolute deviation is
 * barely moved by a few strong edges. spectral_noise_sigma instead averages the windowed Fourier
 * power where both frequencies are high. Neither path keeps state between calls.
 */
#include "stacking/finishing/NoiseLevel.h"

#include "stacking/finishing/Wavelets.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace nightcomb {

namespace {

// Enough samples for a median good to a percent or so; more only costs time on big stacks.
constexpr size_t kMaxSamples = 1 << 18;

// Reorders v, so callers can't count on its order afterwards; an even count gives the upper of the
// two middle values.
double median_of(std::vector<float>& v) {
    if (v.empty()) {
        return 0.0;
    }
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    return v[mid];
}

}  // namespace

cv::Scalar layer_one_noise(const cv::Mat& layer_one, const cv::Mat& mask) {
    CV_Assert(layer_one.depth() == CV_32F && layer_one.channels() <= 4);
    CV_Assert(mask.empty() || (mask.type() == CV_8UC1 && mask.size() == layer_one.size()));
    cv::Scalar out = cv::Scalar::all(0.0);
    const int channels = layer_one.channels();
    const size_t total = layer_one.total();
    const size_t chosen = mask.empty() ? total : static_cast<size_t>(cv::countNonZero(mask));
    // Whole-number division rounds the stride down, so nearly twice kMaxSamples can be taken:
    // 1,000,000 chosen pixels give a stride of 3 and 333,334 samples. The floor of 1 keeps the
    // modulo below valid when the mask selects nothing.
    const size_t step = std::max<size_t>(1, chosen / kMaxSamples);
    // The loop indexes all pixels as one run, so rows with gaps between them must be packed first.
    cv::Mat flat = layer_one.isContinuous() ? layer_one : layer_one.clone();
    cv::Mat flat_mask = mask.empty() || mask.isContinuous() ? mask : mask.clone();
    const uchar* m = flat_mask.empty() ? nullptr : flat_mask.ptr<uchar>();
    const float* p = flat.ptr<float>();
    std::vector<float> v;
    v.reserve(total / step + 1);
    for (int c = 0; c < channels; ++c) {
        v.clear();
        size_t seen = 0;
        for (size_t i = 0; i < total; ++i) {
            if (m && !m[i]) {
                continue;
            }
            if (seen++ % step == 0) {
                v.push_back(p[i * static_cast<size_t>(channels) + static_cast<size_t>(c)]);
            }
        }
        const double centre = median_of(v);
        for (float& x : v) {
            x = static_cast<float>(std::abs(x - centre));
        }
        out[c] = median_of(v) / 0.6745;
    }
    return out;
}

cv::Scalar spectral_noise_sigma(const cv::Mat& image_f32, const cv::Mat& weight) {
    CV_Assert(image_f32.depth() == CV_32F && image_f32.channels() <= 4);
    CV_Assert(weight.empty() || (weight.type() == CV_32FC1 && weight.size() == image_f32.size()));
    cv::Scalar out = cv::Scalar::all(0.0);
    if (image_f32.rows < 16 || image_f32.cols < 16) {
        return out;
    }
    // A Hann window keeps the frame's borders, a jump for the transform, out of the band.
    cv::Mat w;
    cv::createHanningWindow(w, image_f32.size(), CV_32F);
    if (!weight.empty()) {
        w = w.mul(weight);
    }
    const double energy = cv::sum(w.mul(w))[0];
    if (energy <= 0) {
        return out;
    }
    std::vector<cv::Mat> planes;
    cv::split(image_f32, planes);
    for (size_t c = 0; c < planes.size(); ++c) {
        // The mean is taken only where the window is positive, so the brightness level of excluded
        // pixels does not shift it.
        cv::Mat p = planes[c] - cv::mean(planes[c], w > 0)[0];
        cv::Mat spectrum;
        cv::dft(p.mul(w), spectrum, cv::DFT_COMPLEX_OUTPUT);
        double sum = 0;
        int count = 0;
        const int h = spectrum.rows;
        const int wd = spectrum.cols;
        for (int y = 0; y < h; ++y) {
            // Rows past the middle hold negative frequencies: with h = 100, y = 70 is 0.30 and
            // skipped, y = 60 is 0.40 and kept.
            const double fy = std::abs((y <= h / 2 ? y : y - h) / double(h));
            if (fy < SPECTRAL_NOISE_BAND) {
                continue;
            }
            const cv::Vec2f* row = spectrum.ptr<cv::Vec2f>(y);
            for (int x = 0; x < wd; ++x) {
                const double fx = std::abs((x <= wd / 2 ? x : x - wd) / double(wd));
                if (fx < SPECTRAL_NOISE_BAND) {
                    continue;
                }
                sum += double(row[x][0]) * row[x][0] + double(row[x][1]) * row[x][1];
                ++count;
            }
        }
        // White noise has an expected power of its variance times energy at every frequency, so
        // this division leaves the variance.
        out[static_cast<int>(c)] = count > 0 ? std::sqrt(sum / count / energy) : 0.0;
    }
    return out;
}

cv::Scalar noise_sigma(const cv::Mat& image_f32, const cv::Mat& mask) {
    const cv::Mat layer = image_f32 - atrous_smooth(image_f32, 1);
    // Dividing by the gain turns the layer's deviation into the image's: 0.8908 in the layer means
    // 1.0 in the image.
    return layer_one_noise(layer, mask) * (1.0 / LAYER_ONE_NOISE_GAIN);
}

}  // namespace nightcomb
