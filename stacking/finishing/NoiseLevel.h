#pragma once
// A robust estimate of an image's white noise, per channel, from its finest à trous layer: the
// layer holds mostly noise, and the median absolute deviation ignores the few edges in it.

#include <opencv2/core.hpp>

namespace nightcomb {

// The standard deviation that layer 1 of white noise of sigma 1 has (B3 spline, 2-D).
constexpr double LAYER_ONE_NOISE_GAIN = 0.8908;

// Per channel, the noise standard deviation of layer 1 of image_f32 (robust: MAD / 0.6745),
// over the pixels where mask (CV_8U, optional) is set.
cv::Scalar layer_one_noise(const cv::Mat& layer_one, const cv::Mat& mask = cv::Mat());

// Per channel, the noise standard deviation of the image itself (CV_32F), optionally over a
// mask.
cv::Scalar noise_sigma(const cv::Mat& image_f32, const cv::Mat& mask = cv::Mat());

// Per channel, the noise standard deviation from the image's power where both spatial
// frequencies are above SPECTRAL_NOISE_BAND cycles per pixel: a stack blurred by the seeing
// holds only its noise there, while a textured surface's detail fills the finest à trous layer
// and makes noise_sigma several times too high. weight (CV_32F, 0..1, optional) is where the
// noise counts (a planet's disc, not its black sky clipped at zero). A sharp image leaks detail
// into the band and measures too much noise, the safe side for whatever stops on it.
constexpr double SPECTRAL_NOISE_BAND = 0.35;
cv::Scalar spectral_noise_sigma(const cv::Mat& image_f32, const cv::Mat& weight = cv::Mat());

}  // namespace nightcomb
