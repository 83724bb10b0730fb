#pragma once
// Whether an image holds what a master dark holds: a low level with its noise, hot pixels and
// perhaps an amplifier's glow at an edge, but no light (a planet, the Moon, a lit field). Judged
// after Record darks and whenever a dark is chosen, so a picture taken with the telescope open is
// not subtracted from every later stack unnoticed. Plain functions; safe on any thread.

#include <opencv2/core.hpp>
#include <string>

namespace nightcomb {

// A dark's median above this share of its full scale is light, not a sensor's offset.
constexpr double DARK_MAX_MEDIAN = 0.05;
// The middle of a dark rising this share of full scale above its quietest parts holds light...
constexpr double DARK_MAX_STRUCTURE = 0.02;
// ...or this many times the noise of one patch's median, for darks so noisy that the patches
// themselves scatter more than DARK_MAX_STRUCTURE.
constexpr double DARK_STRUCTURE_OVER_NOISE = 8.0;

struct DarkVerdict {
    // False when the median could not be computed; `why` then says what the image is.
    bool measured = false;
    std::string why;
    double white = 0.0;   // the full scale it was judged against
    double median = 0.0;  // of every sample (every colour channel), in the image's own scale
    double noise = 0.0;   // of one pixel, from the differences of neighbours
    // How far the brightest patch of the frame's middle rises above its quietest patches, and
    // the rise above which that middle holds light.
    double structure = 0.0;
    double structure_limit = 0.0;
    bool looks_dark = false;
    // The median and full scale as the user is told them: whole numbers of 255 for an 8-bit
    // image, of 65535 for a 16-bit or float one.
    int shown_median = 0;
    int shown_white = 0;
};

// The full scale of a master file's samples: 255 for 8-bit, 65535 for 16-bit, 1 for float (read
// as 0..1); 0 for any other depth.
double master_white(const cv::Mat& image);

// Judges an 8-bit, 16-bit or float image in grey, BGR or BGRA (alpha left out) whose full scale
// is white. Not-a-number samples are left out of the median; an image with none other cannot be
// measured.
DarkVerdict dark_verdict(const cv::Mat& image, double white);

}  // namespace nightcomb
