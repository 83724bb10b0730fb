#pragma once
// Finishing a stack: the automatic deconvolution first, then the wavelet layers. The slow part
// and the cheap part are also offered apart, so a preview can keep the deconvolved base and
// redo only the wavelets while a slider moves. Pure functions; any thread.

#include "stacking/finishing/Deconvolution.h"
#include "stacking/settings/SharpenSettings.h"

#include <opencv2/core.hpp>

namespace nightcomb {

// image: 8-bit, 16-bit or float, 1 or 3 channels. The result is CV_32F with the same channels
// in the input's own scale (0..255 for 8-bit, 0..65535 for 16-bit), not clipped: the caller
// saturates when it turns it back into integers.
cv::Mat sharpen_image(const cv::Mat& image, const SharpenSettings& s,
                      DeconvolutionChoice* choice = nullptr);

// The image as CV_32F in its own scale, deconvolved when mode is Automatic.
cv::Mat deconvolved_base(const cv::Mat& image, Deconvolution mode, DeconvolutionChoice* choice);

// The wavelet step alone on what deconvolved_base gave.
cv::Mat finish_with_wavelets(const cv::Mat& base_f32, const SharpenSettings& s);

}  // namespace nightcomb
