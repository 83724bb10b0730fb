/*
 * Chains two stages: deconvolved_base gives a float image, and finish_with_wavelets reweighs its
 * detail layers. Only the first stage writes to choice.
 */
#include "stacking/finishing/Sharpening.h"

#include "stacking/finishing/Wavelets.h"

namespace nightcomb {

cv::Mat sharpen_image(const cv::Mat& image, const SharpenSettings& s, DeconvolutionChoice* choice) {
    return finish_with_wavelets(deconvolved_base(image, s.deconvolution, choice), s);
}

cv::Mat deconvolved_base(const cv::Mat& image, Deconvolution mode, DeconvolutionChoice* choice) {
    CV_Assert(image.empty() || image.depth() == CV_8U || image.depth() == CV_16U ||
              image.depth() == CV_32F);
    CV_Assert(image.empty() || image.channels() == 1 || image.channels() == 3);
    if (mode == Deconvolution::Automatic) {
        return deconvolve_automatically(image, choice);
    }
    // Reset although nothing ran, so a caller reusing the struct does not keep an earlier result.
    if (choice) {
        *choice = DeconvolutionChoice{};
    }
    // No scale factor: an 8-bit 255 becomes 255.0. Float input is copied, not shared.
    cv::Mat out;
    image.convertTo(out, CV_32F);
    return out;
}

cv::Mat finish_with_wavelets(const cv::Mat& base_f32, const SharpenSettings& s) {
    return apply_wavelets(base_f32, s);
}

}  // namespace nightcomb
