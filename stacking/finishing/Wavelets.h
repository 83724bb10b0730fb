#pragma once
// The à trous (starlet) layers of an image and the wavelet sharpening made of them: each layer
// scaled by its own amount, the finest one softly thresholded against the noise first. Pure
// functions, called from whichever thread finishes a stack.

#include "stacking/settings/SharpenSettings.h"

#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

// The smoothing that makes layer k from the previous smoothing: the B3-spline [1,4,6,4,1]/16
// along rows and columns with holes of 2^(k-1) pixels, reflecting at the borders (CV_32F, any
// number of channels).
cv::Mat atrous_smooth(const cv::Mat& image_f32, int layer);

// layers detail layers (finest first) and the residual last: layers + 1 mats that add back up
// to the image up to float rounding.
std::vector<cv::Mat> atrous_layers(const cv::Mat& image_f32, int layers);

// The image (CV_32F, 1 or 3 channels) with layer k scaled by s.layers[k-1] / 100, layer 1
// denoised by s.denoise first; the residual is kept as it is. Same type as the input.
cv::Mat apply_wavelets(const cv::Mat& image_f32, const SharpenSettings& s);

}  // namespace nightcomb
