#pragma once
// Richardson-Lucy deconvolution of a stack with a Gaussian blur, and the automatic kind that
// measures the blur on the stack itself and stops before it would sharpen the noise. Pure
// functions, called from whichever thread finishes a stack.

#include <opencv2/core.hpp>

namespace nightcomb {

// Why the automatic deconvolution stopped iterating.
enum class DeconvolutionStop {
    NotRun,   // no blur worth undoing was measured
    Noise,    // the re-blurred estimate came as close to the stack as its noise allows
    Stalled,  // the estimate stopped coming closer (the blur is undone as far as it goes)
    Cap,      // the most iterations allowed
};

// What the automatic deconvolution did, for the window and the console to show.
struct DeconvolutionChoice {
    bool applied = false;
    double sigma_px = 0.0;  // the Gaussian blur it undid
    int iterations = 0;
    DeconvolutionStop stop = DeconvolutionStop::NotRun;
};

// image_f32: CV_32F, any number of channels (each deconvolved on its own). sigma_px <= 0 or
// iterations <= 0 give the image back.
cv::Mat richardson_lucy(const cv::Mat& image_f32, double sigma_px, int iterations);

// The image (8-bit, 16-bit or float; 1 or 3 channels) as CV_32F in its own scale, deconvolved
// when its blur can be measured and undoing it gains more than the noise it would raise;
// otherwise unchanged. choice, when given, says what was done.
cv::Mat deconvolve_automatically(const cv::Mat& image, DeconvolutionChoice* choice);

}  // namespace nightcomb
