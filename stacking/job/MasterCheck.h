#pragma once
// Whether the master dark and flat of a job's settings can calibrate its frames, told in one
// wording by the job, the command line before it starts one, and the window at Start.

#include "stacking/settings/StackSettings.h"

#include <QString>
#include <opencv2/core.hpp>

namespace nightcomb {

// "the master dark D", "the master flat F", or "the master dark D and the master flat F".
QString masters_named(const StackSettings& settings);

// "the master dark D is 16x12, the frames 640x480 (where)": where names what the frames' size
// was taken from.
QString masters_size_text(const StackSettings& settings, cv::Size masters, cv::Size frames,
                          const QString& where);

// Why the masters cannot calibrate frames of frame_size (an empty size checks only that they
// load), or empty when they can or none is given. Reads the master files.
QString masters_problem(const StackSettings& settings, cv::Size frame_size, const QString& where);

}  // namespace nightcomb
