#pragma once
// One way of registering a frame on the base frame. Implementations are interchangeable: the
// feature matcher, the planet and surface estimators, and wrappers that guard, refine or fall
// back. A registrar holds what it needs of the base frame (shared read-only between threads) and
// its own working state, so each thread that prepares frames owns its own registrar.

#include "stacking/registration/Registration.h"

#include <opencv2/core.hpp>

namespace nightcomb {

class Registrar {
  public:
    virtual ~Registrar() = default;
    // grey: the frame as 8-bit grey in the base frame's size, already turned when the field
    // rotation is corrected. The result maps that grey frame onto the base.
    virtual Registration estimate(const cv::Mat& grey) = 0;
};

}  // namespace nightcomb
