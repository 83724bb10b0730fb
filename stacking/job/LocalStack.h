#pragma once
// The passes of a stack aligned patch by patch, once the frames are ranked and the sharpest one
// is known: the reference made from the mean of the best frames (their random bending averages
// out), the alignment points placed on it, every frame registered on it and measured at the
// points, and then the frames each point chose read once more and bent onto the reference in one
// resampling. Runs on the job's thread; helper threads prepare the frames and fold them, band by
// band of rows, each band in list order, so the result does not depend on them.

#include "stacking/frames/FrameSource.h"
#include "stacking/job/AlignmentCounts.h"
#include "stacking/local/ApPlacement.h"
#include "stacking/registration/AlignSetup.h"
#include "stacking/registration/Registration.h"
#include "stacking/settings/StackSettings.h"

#include <QString>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

namespace nightcomb {

struct LocalInput {
    const FrameSource* source = nullptr;
    std::vector<double> scores;  // every frame's sharpness; NaN: unreadable
    std::vector<int> plan;       // the frames of the whole-frame stack, the sharpest first
    cv::Mat base;                // the sharpest frame, as read (8-bit BGR)
    AlignSetup base_setup;       // how frames are registered on it (the mode resolved)
    BaseFeatures base_features;
    std::vector<double> rotations;  // per frame, degrees, used with rotate
    bool rotate = false;
    StackSettings settings;
    int lanes = 0;
};

// Where the passes report to.
struct LocalHooks {
    std::function<bool()> stopped;
    // percent on the whole job's scale, and the text (already with its counts)
    std::function<void(int, const QString&)> progress;
    std::function<void(const QString&)> console;
    QString reference_text;
    QString analysis_text;
    QString stack_text;
    int first_percent = 20;
    int last_percent = 90;
};

// What became of one frame in the local passes.
struct LocalFrame {
    bool readable = false;
    bool refused = false;      // too large or damaged
    AlignedBy aligned_by = AlignedBy::None;
    bool contributed = false;  // in the result, by the whole-frame stack or by a point
};

struct LocalResult {
    // Declined: under Automatic the frames bend too little for the points to help; counts says
    // what they measured.
    enum class Ended { Stacked, NoPoints, Declined, Stopped };
    Ended ended = Ended::Stopped;
    cv::Mat acc;  // CV_64FC3, the average's accumulator
    LocalCounts counts;
    cv::Mat ap_map;                  // the reference with the points' boxes
    ApPlacement placement;           // the points' boxes and which held, once Stacked
    std::vector<LocalFrame> frames;  // per frame of the source
};

LocalResult stack_locally(const LocalInput& input, const LocalHooks& hooks);

// How many of the best frames make the reference: a few percent, at least a handful.
int reference_frame_count(int readable_frames);

}  // namespace nightcomb
