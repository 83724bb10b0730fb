#pragma once
// How a picture is drawn on screen: as it is, or with the usual deep-sky screen transfer that
// makes a faint stack visible. Plain functions on cv::Mat; they change only what is drawn, never
// a frame that is recorded or a result that is written.

#include <opencv2/core.hpp>

namespace nightcomb {

enum class DisplayStretch { Linear, Auto };

// The transfer of one channel, on values scaled to 0..1: everything at or below `shadows` goes
// black, the rest is stretched to 0..1 and bent by the midtones transfer with balance `midtones`.
struct StretchCurve {
    double shadows = 0.0;
    double midtones = 0.5;  // 0.5: straight line
};

// The midtones transfer function: 0 -> 0, m -> 0.5, 1 -> 1, smooth and rising in between.
double midtones_transfer(double m, double x);

// The curve that clips the shadows at median - 2.8 x 1.4826 x MAD and puts the median at 0.25,
// for one channel (8-bit, or float on the 0..255 scale). A channel without spread (MAD 0) clips
// at its median and stretches what lies above it as if its spread were half a grey level.
StretchCurve auto_stretch_curve(const cv::Mat& channel);

// The picture to draw: 8-bit, the channels of `image` (8-bit, or float on the 0..255 scale, as a
// running stack keeps it). Linear draws the values as they are (floats rounded); Auto applies each
// channel's auto_stretch_curve.
cv::Mat stretch_for_display(const cv::Mat& image, DisplayStretch stretch);

}  // namespace nightcomb
