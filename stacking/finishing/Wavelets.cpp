/*
 * Splits an image into detail layers by smoothing it repeatedly with ever wider holes, each layer
 * being the difference between two successive smoothings. Layers and last smoothing add up to the
 * input again, within float rounding, so weighting a layer changes only detail of its size.
 * atrous_smooth makes one smoothing, atrous_layers keeps all the differences, and apply_wavelets
 * weighs and sums them as it goes.
 */
#include "stacking/finishing/Wavelets.h"

#include "stacking/finishing/NoiseLevel.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nightcomb {

namespace {

// The taps sum to 1, so flat areas keep their value and the layers there are zero.
constexpr float kB3[5] = {1.0f / 16, 4.0f / 16, 6.0f / 16, 4.0f / 16, 1.0f / 16};

// BORDER_REFLECT_101 for any offset, however far outside: the holes of the coarse layers reach
// past the whole of a small image.
int reflect(int i, int n) {
    // A single pixel would make the period 0 and the remainder below undefined.
    if (n == 1) {
        return 0;
    }
    // With n = 5 the period is 8: -2 gives 2, 6 gives 2 and 9 gives 1. The edge pixel itself is
    // not repeated.
    const int period = 2 * n - 2;
    i = std::abs(i) % period;
    return i < n ? i : period - i;
}

// Rows, then columns: each pass is five taps hole pixels apart. Written out rather than by
// sepFilter2D because the holed kernel of layer 6 is 129 taps wide, 124 of them zero.
void smooth_rows(const cv::Mat& src, cv::Mat& dst, int hole) {
    const int w = src.cols;
    const int ch = src.channels();
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& range) {
        // One buffer per range, so threads do not share it. It holds the row plus 2 * hole
        // reflected pixels on either side, which spares the inner loop any border test.
        std::vector<float> padded(static_cast<size_t>(w + 4 * hole) * static_cast<size_t>(ch));
        for (int y = range.start; y < range.end; ++y) {
            const float* s = src.ptr<float>(y);
            for (int x = -2 * hole; x < w + 2 * hole; ++x) {
                const float* from = s + static_cast<ptrdiff_t>(reflect(x, w)) * ch;
                std::copy(from, from + ch,
                          padded.begin() + static_cast<ptrdiff_t>(x + 2 * hole) * ch);
            }
            float* d = dst.ptr<float>(y);
            const float* p = padded.data();
            const int n = w * ch;
            // Offsets are whole pixels, so a tap stays in its own channel. p starts 2 * hole
            // pixels before the row, which makes p[i + 2 * o] the centre.
            const int o = hole * ch;
            for (int i = 0; i < n; ++i) {
                d[i] = kB3[0] * (p[i] + p[i + 4 * o]) + kB3[1] * (p[i + o] + p[i + 3 * o]) +
                       kB3[2] * p[i + 2 * o];
            }
        }
    });
}

// Reads neighbouring rows of src while writing dst, so the two must not share a buffer.
void smooth_columns(const cv::Mat& src, cv::Mat& dst, int hole) {
    const int h = src.rows;
    const int n = src.cols * src.channels();
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const float* r0 = src.ptr<float>(reflect(y - 2 * hole, h));
            const float* r1 = src.ptr<float>(reflect(y - hole, h));
            const float* r2 = src.ptr<float>(y);
            const float* r3 = src.ptr<float>(reflect(y + hole, h));
            const float* r4 = src.ptr<float>(reflect(y + 2 * hole, h));
            float* d = dst.ptr<float>(y);
            for (int i = 0; i < n; ++i) {
                d[i] = kB3[0] * (r0[i] + r4[i]) + kB3[1] * (r1[i] + r3[i]) + kB3[2] * r2[i];
            }
        }
    });
}

// Shrinks every value towards zero by its channel's threshold.
void soft_threshold(cv::Mat& layer, const cv::Scalar& threshold) {
    const int ch = layer.channels();
    cv::parallel_for_(cv::Range(0, layer.rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            float* p = layer.ptr<float>(y);
            for (int x = 0; x < layer.cols; ++x) {
                for (int c = 0; c < ch; ++c) {
                    const float t = static_cast<float>(threshold[c]);
                    float& v = p[x * ch + c];
                    // With t = 2, 5 becomes 3, -5 becomes -3 and 1 becomes 0.
                    v = v > t ? v - t : (v < -t ? v + t : 0.0f);
                }
            }
        }
    });
}

}  // namespace

cv::Mat atrous_smooth(const cv::Mat& image_f32, int layer) {
    CV_Assert(image_f32.depth() == CV_32F && layer >= 1 && layer <= 16);
    if (image_f32.empty()) {
        return image_f32.clone();
    }
    // Doubles with each layer: layer 3 has hole 4 and reaches 8 pixels to each side.
    const int hole = 1 << (layer - 1);
    cv::Mat rows(image_f32.size(), image_f32.type());
    smooth_rows(image_f32, rows, hole);
    cv::Mat out(image_f32.size(), image_f32.type());
    smooth_columns(rows, out, hole);
    return out;
}

std::vector<cv::Mat> atrous_layers(const cv::Mat& image_f32, int layers) {
    CV_Assert(image_f32.depth() == CV_32F && layers >= 0);
    std::vector<cv::Mat> out;
    out.reserve(static_cast<size_t>(layers) + 1);
    cv::Mat previous = image_f32;
    for (int k = 1; k <= layers; ++k) {
        cv::Mat next = atrous_smooth(previous, k);
        out.push_back(previous - next);
        previous = next;
    }
    // The remainder comes last, after the details. With no layers it is a clone, so the result
    // does not share the caller's pixels.
    out.push_back(layers == 0 ? image_f32.clone() : previous);
    return out;
}

cv::Mat apply_wavelets(const cv::Mat& image_f32, const SharpenSettings& s) {
    if (image_f32.empty()) {
        return cv::Mat();
    }
    // Checked after the empty case, since a default cv::Mat has depth CV_8U and would fail here.
    CV_Assert(image_f32.depth() == CV_32F);
    if (s.wavelets_unchanged()) {
        return image_f32.clone();
    }
    // The amounts are applied as the layers are made, so only two smoothings are held at once
    // instead of all seven layers.
    cv::Mat out(image_f32.size(), image_f32.type(), cv::Scalar::all(0.0));
    cv::Mat previous = image_f32;
    for (int k = 1; k <= WAVELET_LAYERS; ++k) {
        cv::Mat next = atrous_smooth(previous, k);
        // A buffer of its own: thresholding it leaves previous and next alone, so the coarser
        // layers are still made from the undenoised image.
        cv::Mat layer = previous - next;
        if (k == 1 && s.denoise > 0) {
            const cv::Scalar noise = layer_one_noise(layer);
            // The threshold grows to three noise deviations at denoise 100; 50 gives 1.5.
            soft_threshold(layer, noise * (3.0 * s.denoise / 100.0));
        }
        // A percentage: 100 keeps the layer as it is, 150 strengthens it by half and 0 drops it.
        const double amount = s.layers[static_cast<size_t>(k - 1)] / 100.0;
        if (amount != 0.0) {
            cv::scaleAdd(layer, amount, out, out);
        }
        previous = next;
    }
    // The last smoothing goes in unweighted, so the overall brightness survives whatever the
    // amounts are.
    out += previous;
    return out;
}

}  // namespace nightcomb
