#pragma once
// The choices of one sharpening of a finished stack: an amount per wavelet layer, how much the
// finest layer is denoised and whether the stack is deconvolved first. The sharpening page, the
// command line and config.json pass this; the image work is in stacking/finishing.

#include <array>

namespace nightcomb {

// À trous layers: layer k holds the detail at a scale of 2^(k-1) pixels.
constexpr int WAVELET_LAYERS = 6;
// A layer's amount in percent: 100 leaves it as it is, 0 removes it, 400 makes it four times as
// strong.
constexpr int LAYER_AMOUNT_MIN = 0;
constexpr int LAYER_AMOUNT_MAX = 400;
constexpr int LAYER_AMOUNT_UNCHANGED = 100;
// The denoising of layer 1 in percent: 0 leaves it, 100 takes out what lies within three noise
// levels of zero.
constexpr int DENOISE_MIN = 0;
constexpr int DENOISE_MAX = 100;

enum class Deconvolution { Off, Automatic };

struct SharpenSettings {
    std::array<int, WAVELET_LAYERS> layers{LAYER_AMOUNT_UNCHANGED, LAYER_AMOUNT_UNCHANGED,
                                           LAYER_AMOUNT_UNCHANGED, LAYER_AMOUNT_UNCHANGED,
                                           LAYER_AMOUNT_UNCHANGED, LAYER_AMOUNT_UNCHANGED};
    int denoise = 0;
    Deconvolution deconvolution = Deconvolution::Off;

    // True when the wavelet step leaves the image as it is.
    bool wavelets_unchanged() const {
        for (int amount : layers) {
            if (amount != LAYER_AMOUNT_UNCHANGED) {
                return false;
            }
        }
        return denoise == 0;
    }
    // True when sharpening with these settings gives the image back unchanged.
    bool unchanged() const { return wavelets_unchanged() && deconvolution == Deconvolution::Off; }

    bool operator==(const SharpenSettings& o) const {
        return layers == o.layers && denoise == o.denoise && deconvolution == o.deconvolution;
    }
    bool operator!=(const SharpenSettings& o) const { return !(*this == o); }
};

}  // namespace nightcomb
