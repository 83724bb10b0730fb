#pragma once
// A blind estimate of how wide a stack's blur is, as the sigma of a Gaussian, from the stack
// alone: from the sharpest strong edges (a planet's limb, crater walls) or, on a star field,
// from the cores of the narrowest isolated stars; each less the width the object has of its
// own, so the blur is rather under- than overstated. Where neither can be measured well above
// the noise (or a sparse field has too few stars) it says so.

#include <opencv2/core.hpp>

namespace nightcomb {

struct PsfEstimate {
    bool ok = false;
    double sigma_px = 0.0;
    int samples = 0;          // edge points or stars the estimate rests on
    bool from_stars = false;  // a star field: measured on star profiles, not on edges
};

// grey_f32: one channel; noise: its white-noise standard deviation.
PsfEstimate estimate_psf_width(const cv::Mat& grey_f32, double noise);

// The blur from the stack's own power spectrum: an object's detail falls off as a power of the
// spatial frequency, and a Gaussian blur of sigma s multiplies that by exp(-4 pi^2 s^2 f^2),
// which bends the fall-off down before it meets the noise floor. Fitted (a power law times
// that Gaussian) on the radial average where it stands well above the floor. Works where no
// clean edge exists (a rough lunar surface); weight (CV_32F, optional) is where the object is;
// noise: the white-noise standard deviation (spectral_noise_sigma).
PsfEstimate estimate_psf_from_spectrum(const cv::Mat& grey_f32, const cv::Mat& weight,
                                       double noise);

}  // namespace nightcomb
