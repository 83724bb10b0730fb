#pragma once
// What one camera frame's samples are, as the camera delivers them: the colour frames webcams
// give (8-bit BGR), or a sensor's raw samples (mono, or one of the four Bayer mosaics named by
// the colours of the top-left 2x2 block) at 8 or 16 bits a sample, of which the lowest
// `significant_bits` carry data (a 12-bit sensor in 16-bit samples). Recording, display and
// stacking read it to know whether a frame still needs debayering and how far it reaches.

#include <opencv2/core.hpp>

namespace nightcomb {

enum class SensorLayout { Bgr, Mono, BayerRGGB, BayerGRBG, BayerGBRG, BayerBGGR };

struct SensorFormat {
    SensorLayout layout = SensorLayout::Bgr;
    int significant_bits = 8;

    bool raw() const { return layout != SensorLayout::Bgr; }
    bool bayer() const { return layout != SensorLayout::Bgr && layout != SensorLayout::Mono; }
};

// One frame as a camera back end hands it over, with what it is.
struct CameraFrame {
    cv::Mat image;  // CV_8UC3 for Bgr, else CV_8UC1 or CV_16UC1 raw samples
    SensorFormat format;
};

}  // namespace nightcomb
