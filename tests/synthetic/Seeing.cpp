/*
 * Turns a clean float scene into a camera-like frame, blurring before adding noise so that the
 * noise stays sharp from pixel to pixel.
 */
#include "Seeing.h"

#include <opencv2/imgproc.hpp>

namespace nightcomb::synthetic {

cv::Mat seeing_and_sensor(const cv::Mat& scene, double blur_sigma, double noise_sigma,
                          std::uint32_t seed) {
    // Cloned because the steps below work in place and would alter the caller's pixels.
    cv::Mat img = scene.clone();
    if (blur_sigma > 0.0) {
        cv::GaussianBlur(img, img, cv::Size(), blur_sigma, blur_sigma, cv::BORDER_REFLECT);
    }
    if (noise_sigma > 0.0) {
        cv::Mat noise(img.size(), img.type());
        cv::RNG rng(seed);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, noise_sigma);
        img += noise;
    }
    cv::Mat out;
    img.convertTo(out, CV_8UC3);
    return out;
}

}  // namespace nightcomb::synthetic
